#include "shell/window/file_drop_gtk.hpp"

#include <utility>

#include "shell/bridge/file_drop.hpp"

namespace shell {

namespace {

// A drag over the view:
//   first motion      ask for the data; when it arrives, "enter" with its paths
//   later motions     "over" with the paths already read
//   leave             "leave" (GTK also sends it right before a drop)
//   drop              ask for the data again (a source may only hand it over on drop); when it
//                     arrives, "drop", and the drag is finished as copied
struct DropState {
  FileDropSink sink;
  bool inside = false;
  bool dropping = false;
  std::vector<std::string> paths;
  double x = 0;
  double y = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// Only drags from other applications: a drag that starts inside this window (a link, a tab) has a
// source widget here and stays WebKit's.
bool carries_uri_list(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* item = gdk_drag_context_list_targets(context); item != nullptr; item = item->next) {
    if (GDK_POINTER_TO_ATOM(item->data) == uri_list_atom()) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_uri_list(context)) return FALSE;
  state->x = x;
  state->y = y;
  if (!state->inside) {
    state->inside = true;
    state->paths.clear();
    gtk_drag_get_data(widget, context, uri_list_atom(), time);
  } else {
    state->sink("over", state->paths, x, y);
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_uri_list(context)) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  if (!state->inside) return;
  state->inside = false;
  state->sink("leave", {}, state->x, state->y);
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!carries_uri_list(context)) return FALSE;
  state->dropping = true;
  state->x = x;
  state->y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                           guint, guint time, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (gtk_selection_data_get_target(selection) != uri_list_atom()) return;
  // WebKit's own handler would take the data as its drop and load the file.
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(selection);
  gint length = gtk_selection_data_get_length(selection);
  std::vector<std::string> paths = bytes == nullptr || length <= 0
                                       ? std::vector<std::string>{}
                                       : paths_from_uri_list(std::string_view(reinterpret_cast<const char*>(bytes),
                                                                              static_cast<std::size_t>(length)));
  if (state->dropping) {
    state->dropping = false;
    state->inside = false;
    state->sink("drop", paths, state->x, state->y);
    gtk_drag_finish(context, TRUE, FALSE, time);
    return;
  }
  if (!state->inside) return;
  state->paths = std::move(paths);
  state->sink("enter", state->paths, state->x, state->y);
}

// A second guard for the same promise: whatever reaches WebKit (a drop our handlers did not take,
// a link), the window never loads a local file in place of the application.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void free_state(gpointer data) { delete static_cast<DropState*>(data); }

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view text) {
  std::vector<std::string> paths;
  std::string owned(text);
  gchar** uris = g_uri_list_extract_uris(owned.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(*uri, &host, nullptr);
    bool local = host == nullptr || g_ascii_strcasecmp(host, "localhost") == 0;
    if (path != nullptr && local && path[0] == '/') paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  g_strfreev(uris);
  return paths;
}

void attach_file_drop(WebKitWebView* view, FileDropSink sink) {
  auto* state = new DropState();
  state->sink = std::move(sink);
  g_object_set_data_full(G_OBJECT(view), "quorvantis-file-drop", state, &free_state);
  g_signal_connect(view, "drag-motion", G_CALLBACK(&on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(&on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(&on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(&on_drag_data_received), state);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), nullptr);
}

}  // namespace shell
