// One top-level window holding a web view that shows the app: the settings
// applied, the page scripts installed, the "ipc" message handler registered,
// files dropped on it and navigation to local files kept away from the page.
// A Window lives on the event-loop thread: it is made, used and destroyed
// there, and reports there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "gtk/gobject_ptr.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"

namespace glimbra::shell::gtk {

struct FolderDialog;

// What a window tells its owner, on the loop thread.
struct WindowEvents {
  // A text the page posted to the "ipc" message handler.
  std::function<void(WindowHandle window, std::string_view text)> message;
  // The toplevel is being destroyed. The owner may delete the Window in here:
  // the window uses nothing of itself afterwards.
  std::function<void(WindowHandle window)> destroyed;
};

class Window {
 public:
  // Loop thread. The window, loading settings.url and shown if the settings
  // say so, its page given `initialization_script` at document start; nothing
  // when WebKit makes no web view.
  static std::unique_ptr<Window> open(const WindowSettings& settings, const WindowIcon& icon,
                                      WebKitWebContext* web_context, const std::string& initialization_script,
                                      WindowEvents events);

  // Disconnects the handlers that point at this object. The toplevel itself is
  // left to GTK: it is usually being destroyed already. An open folder
  // chooser still answers its call when it is done with.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowHandle handle() const { return reinterpret_cast<WindowHandle>(window_); }
  const std::string& label() const { return label_; }
  // The address of the document shown; empty before the first load.
  std::string document_url() const;

  // Runs `script` in the top-level document.
  void evaluate_script(const std::string& script);
  // The modal folder chooser; `done` gets the chosen folder or nothing.
  void pick_folder(std::function<void(std::optional<std::string>)> done);

  // As the window manager's close button asks; an open folder chooser is
  // cancelled first.
  void close();
  void minimize();
  // Moves the window with the pointer, continuing the page's last button press.
  void start_dragging();
  // Only for a resizable window.
  void toggle_maximize();

 private:
  Window(const WindowSettings& settings, const WindowIcon& icon, GtkWindow* window, WebKitWebView* view,
         WebKitUserContentManager* content, WindowEvents events);

  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_destroy(GtkWidget*, gpointer self);

  const std::string label_;
  GtkWindow* const window_;
  WebKitWebView* const view_;
  const WindowEvents events_;
  guint32 last_press_time_ = GDK_CURRENT_TIME;
  // The folder choosers that are open, the latest last.
  std::vector<FolderDialog*> open_dialogs_;
  // Last, so that they are disconnected first.
  SignalConnection script_message_;
  SignalConnection button_press_;
  SignalConnection destroy_;
};

}  // namespace glimbra::shell::gtk
