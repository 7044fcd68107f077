/*
 * Shows GTK message boxes and file choosers for a page and sends the user's choice back through
 * the reply callback. A call reads its arguments, builds the dialog and returns at once; the
 * answer comes later from the main loop. In between, a heap-allocated Pending record ties the
 * dialog to the waiting page. The response handler answers and destroys the dialog, and the
 * destruction frees the record, answering with the cancel value if no response came first.
 * Arguments that cannot be read are answered with an error before a dialog exists.
 */
#include "shell/window/dialog_service.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "command/static_config.hpp"
#include "shell/services/service_support.hpp"

namespace shell {
namespace {

using common::json::Value;
using shell_services::ReplyFn;
using shell_services::ServiceReply;
using shell_services::support::ArgReader;
using shell_services::support::reply_error;

// The kind decides the shape of the answer: a boolean for ask and confirm, null for message, and a
// path, a list of paths or null for open and save.
enum class DialogKind { ask, confirm, message, open, save };

// One shown dialog and the page waiting for it. Freed when the dialog widget goes; the page is
// answered exactly once, by the response or, failing that, by the destruction.
struct Pending {
  DialogKind kind = DialogKind::message;
  bool multiple = false;
  ReplyFn done;
  bool answered = false;

  void answer(ServiceReply reply) {
    if (answered) return;
    // Set before the callback runs, so that if the callback leads back here, the second answer is
    // dropped.
    answered = true;
    done(std::move(reply));
  }
  // What the page gets when the dialog goes away without a choice: false for the yes-or-no kinds,
  // null for the others.
  Value cancel_value() const {
    return kind == DialogKind::ask || kind == DialogKind::confirm ? Value(false) : Value(nullptr);
  }
};

// Weak-reference callback, run as the dialog is disposed of, for instance together with its parent
// window. After a normal response the answer here has no effect and only the record is freed.
void on_destroyed(gpointer data, GObject*) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  pending->answer(pending->cancel_value());
}

// The shape follows `multiple`, not the number of files: one chosen file gives "/a/b.txt" without
// it and ["/a/b.txt"] with it.
Value chosen_files(GtkFileChooser* chooser, bool multiple) {
  if (!multiple) {
    gchar* file = gtk_file_chooser_get_filename(chooser);
    Value out = file != nullptr ? Value(std::string(file)) : Value(nullptr);
    g_free(file);
    return out;
  }
  Value out = Value::array();
  GSList* files = gtk_file_chooser_get_filenames(chooser);
  for (GSList* item = files; item != nullptr; item = item->next) {
    out.push_back(std::string(static_cast<const char*>(item->data)));
  }
  g_slist_free_full(files, g_free);
  return out;
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  switch (pending->kind) {
    case DialogKind::ask:
    // Escape and the close button arrive as GTK_RESPONSE_DELETE_EVENT, which is not OK and so
    // answers false.
    case DialogKind::confirm: pending->answer(Value(response == GTK_RESPONSE_OK)); break;
    case DialogKind::message: pending->answer(Value(nullptr)); break;
    case DialogKind::open:
    case DialogKind::save:
      // The files must be read here, while the chooser still exists.
      pending->answer(response == GTK_RESPONSE_ACCEPT ? chosen_files(GTK_FILE_CHOOSER(dialog), pending->multiple)
                                                      : Value(nullptr));
      break;
  }
  // This must stay last: destroying the dialog runs on_destroyed, which deletes `pending`.
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Takes over the dialog and the reply and returns without waiting. With a null parent the dialog
// stands on its own.
void show(GtkWidget* dialog, GtkWindow* parent, DialogKind kind, bool multiple, ReplyFn done) {
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Closing the parent window takes the dialog with it, and on_destroyed then answers the page.
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  auto* pending = new Pending{kind, multiple, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  g_object_weak_ref(G_OBJECT(dialog), on_destroyed, pending);
  gtk_widget_show_all(dialog);
}

// The comparison is exact; a missing kind or any other word gives the information icon.
GtkMessageType message_type(const std::optional<std::string>& kind) {
  if (kind && *kind == "warning") return GTK_MESSAGE_WARNING;
  if (kind && *kind == "error") return GTK_MESSAGE_ERROR;
  return GTK_MESSAGE_INFO;
}

// The filters argument: [{name, extensions: [..]}]. Error in the services' wording.
common::Result<std::vector<GtkFileFilter*>, std::string> read_filters(const ArgReader& args, const Value& raw) {
  // On success the caller owns one reference to each filter in the list and must release it.
  std::vector<GtkFileFilter*> filters;
  const Value* list = common::json::find_last(raw, "filters");
  if (list == nullptr || list->is_null()) return filters;
  // Filters built before the bad entry are released: if the third is malformed, the first two are
  // dropped here.
  auto fail = [&](const std::string& reason) {
    for (GtkFileFilter* filter : filters) g_object_unref(filter);
    return common::err("invalid args `filters` for `" + args.op_name() + "`: " + reason);
  };
  if (!list->is_array()) return fail(common::json::invalid_type(*list, "a sequence"));
  for (const Value& item : *list) {
    const Value* name = common::json::find_last(item, "name");
    const Value* extensions = common::json::find_last(item, "extensions");
    if (name == nullptr || !name->is_string()) return fail("each filter needs a string `name`");
    auto patterns = extensions != nullptr ? common::json::read_string_list(*extensions)
                                          : common::Result<std::vector<std::string>, std::string>(
                                                common::err(std::string("missing `extensions`")));
    if (!patterns.ok()) return fail("each filter needs `extensions`: " + patterns.error());
    GtkFileFilter* filter = gtk_file_filter_new();
    // A new filter starts with a floating reference. Sinking it makes the reference ours, so a
    // plain unref is right both in `fail` and after a chooser has taken the filter.
    g_object_ref_sink(filter);
    gtk_file_filter_set_name(filter, name->get<std::string>().c_str());
    for (const std::string& extension : patterns.value()) {
      // "pdf" becomes "*.pdf", while "*" stays as it is, since "*.*" would leave out names without
      // a dot.
      std::string pattern = extension == "*" ? "*" : "*." + extension;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    filters.push_back(filter);
  }
  return filters;
}

}  // namespace

// Each path either answers through `done` at once or hands it to show(). It builds widgets
// directly, so it must run on the GTK main thread.
void GtkDialogService::call(std::string_view op, const Value& args, const shell_services::CallContext& context,
                            ReplyFn done) {
  ArgReader reader(name(), op, args);
  GtkWindow* parent = windows_.gtk_window(context.window_label);
  std::string product(command::config::product_name);

  if (op == "ask" || op == "confirm" || op == "message") {
    auto message = reader.string("message");
    if (!message.ok()) return done(reply_error(message.error()));
    auto title = reader.optional_string("title");
    if (!title.ok()) return done(reply_error(title.error()));
    auto kind = reader.optional_string("kind");
    if (!kind.ok()) return done(reply_error(kind.error()));
    auto ok_label = reader.optional_string("okLabel");
    if (!ok_label.ok()) return done(reply_error(ok_label.error()));
    auto cancel_label = reader.optional_string("cancelLabel");
    if (!cancel_label.ok()) return done(reply_error(cancel_label.error()));

    DialogKind dialog_kind = op == "ask"       ? DialogKind::ask
                             : op == "confirm" ? DialogKind::confirm
                                               : DialogKind::message;
    // The text goes through "%s" so that a percent sign in it is not taken as a format. The
    // buttons are left out here because their labels can come from the page.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, message_type(kind.value()),
                                               GTK_BUTTONS_NONE, "%s", message.value().c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.value().value_or(product).c_str());
    if (dialog_kind == DialogKind::message) {
      gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value().value_or("OK").c_str(), GTK_RESPONSE_OK);
    } else {
      bool asking = dialog_kind == DialogKind::ask;
      gtk_dialog_add_button(GTK_DIALOG(dialog), cancel_label.value().value_or(asking ? "No" : "Cancel").c_str(),
                            GTK_RESPONSE_CANCEL);
      gtk_dialog_add_button(GTK_DIALOG(dialog), ok_label.value().value_or(asking ? "Yes" : "OK").c_str(),
                            GTK_RESPONSE_OK);
    }
    // Pressing Enter in the dialog counts as OK.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return show(dialog, parent, dialog_kind, false, std::move(done));
  }

  if (op == "open" || op == "save") {
    bool saving = op == "save";
    auto title = reader.optional_string("title");
    if (!title.ok()) return done(reply_error(title.error()));
    auto default_path = reader.optional_string("defaultPath");
    if (!default_path.ok()) return done(reply_error(default_path.error()));
    auto directory = reader.optional_bool("directory", false);
    if (!directory.ok()) return done(reply_error(directory.error()));
    auto multiple = reader.optional_bool("multiple", false);
    if (!multiple.ok()) return done(reply_error(multiple.error()));
    // Read last on purpose: the filters hold references, and an early return after this point
    // would have to release them.
    auto filters = read_filters(reader, args);
    if (!filters.ok()) return done(reply_error(filters.error()));

    // Saving wins over `directory`, which only matters for open.
    GtkFileChooserAction action = saving              ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory.value() ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string default_title = saving ? "Save" : directory.value() ? "Choose a Folder" : "Open";
    GtkWidget* dialog = gtk_file_chooser_dialog_new(title.value().value_or(default_title).c_str(), parent, action,
                                                    "_Cancel", GTK_RESPONSE_CANCEL, saving ? "_Save" : "_Open",
                                                    GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // GTK does not allow multiple selection in a save chooser, so `multiple` is ignored there and
    // the answer is a single path or null.
    bool many = !saving && multiple.value();
    gtk_file_chooser_set_select_multiple(chooser, many);
    if (saving) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (GtkFileFilter* filter : filters.value()) {
      gtk_file_chooser_add_filter(chooser, filter);
      // The chooser keeps its own reference; this drops the one from read_filters.
      g_object_unref(filter);
    }
    if (default_path.value()) {
      std::filesystem::path path(*default_path.value());
      std::error_code ec;
      // The error-code form does not throw: a path that is missing or cannot be examined just
      // counts as no folder.
      if (std::filesystem::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
      } else if (saving) {
        // For a save, "/home/u/out.pdf" opens /home/u with "out.pdf" filled in, and a bare
        // "out.pdf" sets only the name. The file need not exist yet, which is why the name is set
        // as text.
        if (path.has_parent_path()) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
      } else {
        // For an open, the chooser goes to the file's folder and selects the file.
        gtk_file_chooser_set_filename(chooser, path.c_str());
      }
    }
    return show(dialog, parent, saving ? DialogKind::save : DialogKind::open, many, std::move(done));
  }

  done(reply_error(shell_services::support::unknown_operation(name(), op)));
}

}  // namespace shell
