// The window shell on GTK 3 and WebKitGTK (API 4.1): the event loop, the one
// dispatch function that reaches it from other threads, the signals that
// close the windows, and WindowShell over the windows of window.hpp, whose
// pages the scheme of scheme_handler.hpp serves and whose messages go to the
// bridge.
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <webkit2/webkit2.h>

#include "gtk/gobject_ptr.hpp"
#include "gtk/scheme_handler.hpp"
#include "gtk/window.hpp"
#include "shell/command_thread.hpp"
#include "shell/invoke_key.hpp"
#include "shell/loop_thread.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell_texts.hpp"
#include "shell/window_shell.hpp"

namespace glimbra::shell {

namespace {

using gtk::GMainLoopPtr;
using gtk::GObjectPtr;
using gtk::GSourcePtr;

// The one way work reaches the event loop from another thread; callable from
// any thread. An idle source on the default context, not
// g_main_context_invoke: that runs the function at once on the calling thread
// whenever it can acquire the context, which it can as soon as the loop has
// stopped turning (after the window closed), and the window layer must never
// be touched off the loop thread. Sources of one priority run in the order
// they were attached, so answers keep their order.
void post_to_loop(LoopTask task) {
  GSourcePtr source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  // The source owns the task from here: it deletes it after the run, or
  // unrun when the source goes with the context.
  g_source_set_callback(
      source.get(),
      [](gpointer data) -> gboolean {
        static_cast<LoopTask*>(data)->run_on_loop_thread();
        return G_SOURCE_REMOVE;
      },
      new LoopTask(std::move(task)), [](gpointer data) { delete static_cast<LoopTask*>(data); });
  g_source_attach(source.get(), g_main_context_default());
}

// Everything here runs on the event-loop thread, apart from the commands,
// which run on commands_ and come back through post_to_loop.
class GtkShell final : public WindowShell, public BridgeHost {
 public:
  explicit GtkShell(std::string invoke_key) : bridge_(*this, std::move(invoke_key)), commands_(post_to_loop) {
    bridge_.set_command_handler([this](CommandCall call) { commands_.submit(std::move(call)); });
  }

  void set_command_handler(Bridge::CommandHandler handler) override { commands_.set_handler(std::move(handler)); }

  std::optional<std::string> run(const AppContext& context) override;

  // Closes every window as its close button does.
  void close_every_window();

  // BridgeHost
  void evaluate_script(WindowHandle window, std::string script) override;
  std::string document_url(WindowHandle window) override;
  std::string window_label(WindowHandle window) override;
  void log_error(std::string_view line) override { std::cerr << line << std::endl; }
  void pick_folder(WindowHandle window, std::function<void(std::optional<std::string>)> done) override;
  std::optional<std::string> manage_window(WindowHandle sender, const std::optional<std::string>& label,
                                           std::string_view operation) override;

 private:
  gtk::Window* find(WindowHandle handle) {
    const auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::optional<std::string> open_window(const WindowSettings& settings, const WindowIcon& icon,
                                         WebKitWebContext* web_context);
  void on_window_destroyed(WindowHandle window);

  Bridge bridge_;
  // After bridge_, so that it is shut down (and its thread joined) while the
  // bridge its answers go to still exists.
  CommandThread commands_;
  std::map<WindowHandle, std::unique_ptr<gtk::Window>> windows_;
  GMainLoopPtr loop_;  // while run() turns it
};

void GtkShell::evaluate_script(WindowHandle window, std::string script) {
  gtk::Window* target = find(window);
  if (target == nullptr) return;  // the window is gone, and its page with it
  target->evaluate_script(script);
}

std::string GtkShell::document_url(WindowHandle window) {
  gtk::Window* target = find(window);
  return target != nullptr ? target->document_url() : "";
}

std::string GtkShell::window_label(WindowHandle window) {
  gtk::Window* target = find(window);
  return target != nullptr ? target->label() : "";
}

void GtkShell::pick_folder(WindowHandle window, std::function<void(std::optional<std::string>)> done) {
  gtk::Window* target = find(window);
  if (target == nullptr) return done(std::nullopt);
  target->pick_folder(std::move(done));
}

std::optional<std::string> GtkShell::manage_window(WindowHandle sender, const std::optional<std::string>& label,
                                                   std::string_view operation) {
  gtk::Window* target = nullptr;
  if (label) {
    for (auto& [handle, window] : windows_) {
      if (window->label() == *label) target = window.get();
    }
  } else {
    target = find(sender);
  }
  if (target == nullptr) return std::string(texts::kUnknownWindow) + label.value_or("");
  if (operation == "close") {
    target->close();
  } else if (operation == "minimize") {
    target->minimize();
  } else if (operation == "startDragging") {
    target->start_dragging();
  } else if (operation == "__toggleMaximize") {
    target->toggle_maximize();
  }
  return std::nullopt;
}

std::optional<std::string> GtkShell::open_window(const WindowSettings& settings, const WindowIcon& icon,
                                                 WebKitWebContext* web_context) {
  gtk::WindowEvents events{
      .message = [this](WindowHandle window, std::string_view text) { bridge_.handle_message(window, text); },
      .destroyed = [this](WindowHandle window) { on_window_destroyed(window); },
  };
  std::unique_ptr<gtk::Window> window =
      gtk::Window::open(settings, icon, web_context, initialization_script(bridge_.invoke_key()), std::move(events));
  if (!window) return std::string(texts::kWebViewFailed);
  const WindowHandle handle = window->handle();
  windows_.emplace(handle, std::move(window));
  return std::nullopt;
}

void GtkShell::on_window_destroyed(WindowHandle window) {
  windows_.erase(window);
  if (windows_.empty() && loop_) g_main_loop_quit(loop_.get());
}

void GtkShell::close_every_window() {
  // Handles first: a window may go, and leave the map, while it is closed.
  std::vector<WindowHandle> handles;
  for (const auto& [handle, window] : windows_) handles.push_back(handle);
  for (const WindowHandle handle : handles) {
    if (gtk::Window* window = find(handle)) window->close();
  }
}

// SIGTERM (a logout), SIGINT (Ctrl+C in a terminal) and SIGHUP (the terminal
// went away) close the windows as their close buttons do, so that the run
// ends as that close ends it: the command in progress finishes its file and
// no further one starts. GLib takes the signals in whichever thread they
// reach and runs the close on the loop, through the shell whose loop is
// turning (loop thread only). Its handlers stay for the life of the process:
// a signal that comes while the last command finishes (the loop no longer
// turning), or a second one, finds no shell and changes nothing, rather than
// ending the process in the middle of a write.
GtkShell* close_signal_target = nullptr;

gboolean on_close_signal(gpointer) {
  if (close_signal_target != nullptr) close_signal_target->close_every_window();
  return G_SOURCE_CONTINUE;
}

// Once per process. A signal the process was started with ignored (nohup)
// stays ignored.
void watch_close_signals() {
  static const bool watching = [] {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      struct sigaction action {};
      if (::sigaction(signal, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) continue;
      g_unix_signal_add(signal, on_close_signal, nullptr);
    }
    return true;
  }();
  static_cast<void>(watching);
}

std::optional<std::string> GtkShell::run(const AppContext& context) {
  // First, so that a signal during the start is a close once the loop turns.
  watch_close_signals();
  std::optional<std::filesystem::path> data_folder =
      local_data_folder(g_getenv("XDG_DATA_HOME"), g_get_home_dir(), context.config.identifier);
  if (data_folder) {
    std::error_code ec;
    std::filesystem::create_directories(*data_folder, ec);
    if (ec) return std::string(texts::kDataFolderFailed) + data_folder->string() + ": " + ec.message();
  }

  if (!gtk_init_check(nullptr, nullptr)) return std::string(texts::kNoDisplay);

  GObjectPtr<WebKitWebsiteDataManager> data_manager(
      data_folder ? webkit_website_data_manager_new("base-data-directory", data_folder->c_str(),
                                                    "base-cache-directory", data_folder->c_str(), nullptr)
                  : webkit_website_data_manager_new(nullptr));
  GObjectPtr<WebKitWebContext> web_context(webkit_web_context_new_with_website_data_manager(data_manager.get()));
  if (!web_context) return std::string(texts::kWebViewFailed);

  const gchar* const* locale_names = g_get_language_names();
  std::size_t locale_count = 0;
  while (locale_names[locale_count] != nullptr) ++locale_count;
  if (auto language = web_language({locale_names, locale_count})) {
    const char* languages[] = {language->c_str(), nullptr};
    webkit_web_context_set_preferred_languages(web_context.get(), languages);
  }

  gtk::register_app_scheme(web_context.get(), context.assets);

  for (const WindowSettings& settings : context.config.windows) {
    if (auto error = open_window(settings, context.default_icon, web_context.get())) return error;
  }

  loop_ = GMainLoopPtr(g_main_loop_new(nullptr, FALSE));
  close_signal_target = this;
  if (!windows_.empty()) g_main_loop_run(loop_.get());
  close_signal_target = nullptr;
  loop_.reset();

  // The window is gone. Let the X server know before waiting: the loop no
  // longer turns, and the window must not stay on screen while the command in
  // progress ends. That command finishes (its file is renamed into place
  // whole), the queued ones never start, and nothing is answered any more.
  gdk_display_flush(gdk_display_get_default());
  commands_.shut_down();
  return std::nullopt;
}

}  // namespace

std::unique_ptr<WindowShell> WindowShell::create() {
  std::optional<std::string> key = generate_invoke_key();
  if (!key) return nullptr;
  return std::make_unique<GtkShell>(std::move(*key));
}

}  // namespace glimbra::shell
