/*
 * Builds the menu bar of one window and the About dialog. An item carries a heap-allocated closure
 * that its "activate" signal runs, so the menu needs no table of items and no state outside its
 * widgets. The closures either call back into the actions passed in, open the dialog, or send an
 * editing command to the web view. The window and the view are held as plain pointers and must
 * stay alive as long as the menu can be used.
 */
#include "shell/window/app_menu.hpp"

#include <memory>
#include <string>

#include "command/static_config.hpp"
#include "shell/bridge/menu_handler.hpp"
#include "shell/window/app_icon.hpp"

namespace shell {
namespace {

// What one item does; owned by the item and freed with it.
struct ItemAction {
  std::function<void()> run;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* action = static_cast<ItemAction*>(data);
  if (action->run) action->run();
}

void free_action(gpointer data, GClosure*) { delete static_cast<ItemAction*>(data); }

// Appends an item to the menu. A key of 0 means no shortcut; with `bind_to` the key really
// activates the item, and without it the key is only drawn beside the text.
GtkWidget* add_item(GtkWidget* menu, const char* text, std::function<void()> run, guint key = 0,
                    GdkModifierType mods = GdkModifierType(0), GtkAccelGroup* bind_to = nullptr) {
  GtkWidget* item = gtk_menu_item_new_with_mnemonic(text);
  if (key != 0) {
    if (bind_to != nullptr) {
      gtk_widget_add_accelerator(item, "activate", bind_to, key, mods, GTK_ACCEL_VISIBLE);
    } else {
      // The child of an item made with a mnemonic is a GtkAccelLabel, which can show a key that no
      // accelerator group knows.
      GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
    }
  }
  // The signal connection takes over the ItemAction: free_action deletes it when the handler goes,
  // at the latest with the item.
  g_signal_connect_data(item, "activate", G_CALLBACK(on_activate), new ItemAction{std::move(run)}, free_action,
                        GConnectFlags(0));
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

GtkWidget* add_menu(GtkWidget* bar, const char* title) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* top = gtk_menu_item_new_with_mnemonic(title);
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

// Only the pointer `command` is captured, so it must point to text that lives as long as the menu,
// as WebKit's command constants do.
std::function<void()> editing(WebKitWebView* view, const char* command) {
  // The view outlives its window's menu: both go when the window is destroyed.
  return [view, command] { webkit_web_view_execute_editing_command(view, command); };
}

}  // namespace

void show_about_dialog(GtkWindow* parent) {
  GtkWidget* dialog = gtk_about_dialog_new();
  std::string name(command::config::display_name);
  std::string version(command::config::version);
  gtk_about_dialog_set_program_name(GTK_ABOUT_DIALOG(dialog), name.c_str());
  gtk_about_dialog_set_version(GTK_ABOUT_DIALOG(dialog), version.c_str());
  if (GdkPixbuf* logo = load_app_icon()) {
    gtk_about_dialog_set_logo(GTK_ABOUT_DIALOG(dialog), logo);
    g_object_unref(logo);
  }
  gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // GTK does not close a dialog on a response by itself; any response, the window's close button
  // included, destroys it here.
  g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
  gtk_widget_show(dialog);
}

GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, const MenuActions& actions) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* accel = gtk_accel_group_new();
  gtk_window_add_accel_group(window, accel);
  // The window now holds the group, so `accel` stays valid for the Quit item below.
  g_object_unref(accel);

  // The leading underscore makes the first letter of the name the menu's Alt key.
  std::string app_title = "_" + std::string(command::config::display_name);
  GtkWidget* app_menu = add_menu(bar, app_title.c_str());
  std::string about = "_About " + std::string(command::config::display_name);
  add_item(app_menu, about.c_str(), [window] { show_about_dialog(window); });
  add_separator(app_menu);
  // The callbacks are copied because the items outlive this call, and `actions` may not.
  auto on_item = actions.on_item;
  add_item(app_menu, "Check for _Updates…", [on_item] {
    if (on_item) on_item(check_for_updates_item);
  });
  add_separator(app_menu);
  auto on_quit = actions.on_quit;
  add_item(
      app_menu, "_Quit",
      [on_quit] {
        if (on_quit) on_quit();
      },
      GDK_KEY_q, GDK_CONTROL_MASK, accel);

  GtkWidget* edit_menu = add_menu(bar, "_Edit");
  add_item(edit_menu, "_Undo", editing(view, WEBKIT_EDITING_COMMAND_UNDO), GDK_KEY_z, GDK_CONTROL_MASK);
  add_item(edit_menu, "_Redo", editing(view, WEBKIT_EDITING_COMMAND_REDO), GDK_KEY_z,
           GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  add_separator(edit_menu);
  add_item(edit_menu, "Cu_t", editing(view, WEBKIT_EDITING_COMMAND_CUT), GDK_KEY_x, GDK_CONTROL_MASK);
  add_item(edit_menu, "_Copy", editing(view, WEBKIT_EDITING_COMMAND_COPY), GDK_KEY_c, GDK_CONTROL_MASK);
  add_item(edit_menu, "_Paste", editing(view, WEBKIT_EDITING_COMMAND_PASTE), GDK_KEY_v, GDK_CONTROL_MASK);
  add_item(edit_menu, "Select _All", editing(view, WEBKIT_EDITING_COMMAND_SELECT_ALL), GDK_KEY_a,
           GDK_CONTROL_MASK);
  return bar;
}

}  // namespace shell
