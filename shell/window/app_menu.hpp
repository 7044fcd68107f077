// The application menu, as a menu bar inside each window.
//
// "Quorvantis": About (name "Quorvantis", version "1.0.1"), "Check for Updates…" (id
// check_for_updates), Quit. "Edit": Undo, Redo, Cut, Copy, Paste, Select All, each an editing
// command of the window's web view. The macOS-only items (Services, Hide, Hide Others, Show All)
// have no counterpart here.
//
// The Edit items show their usual shortcuts but do not bind them: the web view already handles
// those keys, and a menu accelerator would take them from the page's own editors (the code
// editor's undo history, for one). Quit binds Ctrl+Q.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

namespace shell {

struct MenuActions {
  // Receives the id of a chosen custom item ("check_for_updates").
  std::function<void(std::string_view id)> on_item;
  std::function<void()> on_quit;
};

GtkWidget* build_menu_bar(GtkWindow* window, WebKitWebView* view, const MenuActions& actions);

// The About dialog, modal to `parent` and shown without a nested loop.
void show_about_dialog(GtkWindow* parent);

}  // namespace shell
