// The window shell on GTK 3 and WebKitGTK (API 4.1): one undecorated,
// transparent, fixed-size window holding a web view that is served from the
// app origin and talks to the bridge through the "ipc" message handler.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_origin.hpp"
#include "shell/asset_service.hpp"
#include "shell/command_thread.hpp"
#include "shell/invoke_key.hpp"
#include "shell/loop_thread.hpp"
#include "shell/page_scripts.hpp"
#include "shell/shell_texts.hpp"
#include "shell/window_shell.hpp"
#include "gtk/gobject_ptr.hpp"

namespace glimbra::shell {

namespace {

using gtk::GCharPtr;
using gtk::GErrorPtr;
using gtk::GObjectPtr;

struct NativeWindow {
  std::string label;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  guint32 last_press_time = GDK_CURRENT_TIME;
};

bool carries_files(GdkDragContext* drag) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(drag); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!carries_files(drag)) return FALSE;
  gdk_drag_status(drag, static_cast<GdkDragAction>(0), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* drag, gint, gint, guint time, gpointer) {
  if (!carries_files(drag)) return FALSE;
  gtk_drag_finish(drag, FALSE, FALSE, time);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !g_str_has_prefix(uri, "file:")) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean on_view_button_press(GtkWidget*, GdkEventButton* event, gpointer native) {
  static_cast<NativeWindow*>(native)->last_press_time = event->time;
  return FALSE;
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data);

// The one way work reaches the event loop from another thread. An idle source
// on the default context, not g_main_context_invoke: that runs the function at
// once on the calling thread whenever it can acquire the context, which it can
// as soon as the loop has stopped turning (after the window closed), and the
// window layer must never be touched off the loop thread. Sources of one
// priority run in the order they were attached, so answers keep their order.
void post_to_loop(LoopTask task) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        static_cast<LoopTask*>(data)->run_on_loop_thread();
        return G_SOURCE_REMOVE;
      },
      new LoopTask(std::move(task)), [](gpointer data) { delete static_cast<LoopTask*>(data); });
  g_source_attach(source, g_main_context_default());
  g_source_unref(source);
}

#ifdef GLIMBRA_GUI_TEST_HOOKS
// Test builds only: the GUI tests drive the page with a script of their own.
void add_test_page_script(WebKitUserContentManager* content) {
  const char* path = g_getenv("GLIMBRA_TEST_PAGE_SCRIPT");
  if (path == nullptr) return;
  gchar* text = nullptr;
  if (!g_file_get_contents(path, &text, nullptr, nullptr)) return;
  WebKitUserScript* script = webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  g_free(text);
}
#endif

// Everything here runs on the event-loop thread, apart from the commands,
// which run on commands_ and come back through post_to_loop.
class GtkShell final : public WindowShell, public BridgeHost {
 public:
  explicit GtkShell(std::string invoke_key) : bridge_(*this, std::move(invoke_key)), commands_(post_to_loop) {
    bridge_.set_command_handler([this](CommandCall call) { commands_.submit(std::move(call)); });
  }

  void set_command_handler(Bridge::CommandHandler handler) override { commands_.set_handler(std::move(handler)); }

  std::optional<std::string> run(const AppContext& context) override;

  // BridgeHost
  void evaluate_script(WindowHandle window, std::string script) override;
  std::string document_url(WindowHandle window) override;
  std::string window_label(WindowHandle window) override;
  void log_error(std::string_view line) override { std::cerr << line << std::endl; }
  void pick_folder(WindowHandle window, std::function<void(std::optional<std::string>)> done) override;
  std::optional<std::string> manage_window(WindowHandle sender, const std::optional<std::string>& label,
                                           std::string_view operation) override;

 private:
  NativeWindow* find(WindowHandle handle) {
    const auto it = windows_.find(handle);
    return it == windows_.end() ? nullptr : it->second.get();
  }
  std::optional<std::string> create_window(const AppContext& context, const WindowSettings& settings,
                                           WebKitWebContext* web_context);

  static void on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer window);
  static void on_destroy(GtkWidget* widget, gpointer self);

  Bridge bridge_;
  // After bridge_, so that it is shut down (and its thread joined) while the
  // bridge its answers go to still exists.
  CommandThread commands_;
  const AppContext* context_ = nullptr;
  std::map<WindowHandle, std::unique_ptr<NativeWindow>> windows_;
  GMainLoop* loop_ = nullptr;
};

// Each request is answered from the table, or finished with an error: never left open.
void GtkShell::on_uri_scheme_request(WebKitURISchemeRequest* request, gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  const std::string uri = webkit_uri_scheme_request_get_uri(request);
  std::optional<AssetResponse> asset;
  if (is_app_origin(uri)) {
    asset = serve_asset(self->context_->assets, uri, [](std::string_view line) { std::cerr << line << std::endl; });
  }
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s%s", std::string(texts::kAssetNotFound).c_str(),
                                requested_asset_name(uri).c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const bool head = method != nullptr && std::strcmp(method, "HEAD") == 0;
  const gsize length = head ? 0 : asset->body.size();
  GBytes* bytes = g_bytes_new(asset->body.data(), length);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_content_type(response.get(), asset->content_type.c_str());
  // Page script sees only the header map, not the response's own content type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

struct MessageContext {
  GtkShell* shell;
  WindowHandle window;
};

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* context = static_cast<MessageContext*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  context->shell->bridge_.handle_message(context->window, text.get() != nullptr ? text.get() : "");
}

void GtkShell::on_destroy(GtkWidget* widget, gpointer self_pointer) {
  auto* self = static_cast<GtkShell*>(self_pointer);
  self->windows_.erase(reinterpret_cast<WindowHandle>(widget));
  if (self->windows_.empty() && self->loop_ != nullptr) g_main_loop_quit(self->loop_);
}

void GtkShell::evaluate_script(WindowHandle window, std::string script) {
  NativeWindow* native = find(window);
  if (native == nullptr) return;  // the window is gone, and its page with it
  webkit_web_view_evaluate_javascript(native->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, nullptr, nullptr);
}

std::string GtkShell::document_url(WindowHandle window) {
  NativeWindow* native = find(window);
  const char* uri = native != nullptr ? webkit_web_view_get_uri(native->view) : nullptr;
  return uri != nullptr ? uri : "";
}

std::string GtkShell::window_label(WindowHandle window) {
  NativeWindow* native = find(window);
  return native != nullptr ? native->label : "";
}

struct DialogContext {
  std::function<void(std::optional<std::string>)> done;
  GtkFileChooserNative* chooser;
};

void GtkShell::pick_folder(WindowHandle window, std::function<void(std::optional<std::string>)> done) {
  NativeWindow* native = find(window);
  if (native == nullptr) return done(std::nullopt);
  // A dialog of the window: modal, transient for it (so the window manager
  // keeps it above the window and centred on it) and under the window's own
  // title rather than the program's file name.
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      gtk_window_get_title(native->window), native->window, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  auto* context = new DialogContext{std::move(done), chooser};
  g_signal_connect(chooser, "response", G_CALLBACK(on_folder_response), context);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<DialogContext> context(static_cast<DialogContext*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (name != nullptr) folder = name;
    g_free(name);
  }
  g_object_unref(context->chooser);
  context->done(std::move(folder));
}

std::optional<std::string> GtkShell::manage_window(WindowHandle sender, const std::optional<std::string>& label,
                                                   std::string_view operation) {
  NativeWindow* target = nullptr;
  if (label) {
    for (auto& [handle, native] : windows_) {
      if (native->label == *label) target = native.get();
    }
  } else {
    target = find(sender);
  }
  if (target == nullptr) return std::string(texts::kUnknownWindow) + label.value_or("");
  if (operation == "close") {
    gtk_window_close(target->window);
  } else if (operation == "minimize") {
    gtk_window_iconify(target->window);
  } else if (operation == "startDragging") {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(target->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(target->window, GDK_BUTTON_PRIMARY, x, y, target->last_press_time);
  } else if (operation == "__toggleMaximize") {
    if (gtk_window_get_resizable(target->window)) {
      if (gtk_window_is_maximized(target->window)) {
        gtk_window_unmaximize(target->window);
      } else {
        gtk_window_maximize(target->window);
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> GtkShell::create_window(const AppContext& context, const WindowSettings& settings,
                                                   WebKitWebContext* web_context) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string script = initialization_script(bridge_.invoke_key());
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
#ifdef GLIMBRA_GUI_TEST_HOOKS
  add_test_page_script(content.get());
#endif

  GtkWidget* window_widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  auto* window = GTK_WINDOW(window_widget);
  const WindowHandle handle = reinterpret_cast<WindowHandle>(window_widget);

  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                                   "user-content-manager", content.get(), nullptr));
  if (view_widget == nullptr) {
    gtk_widget_destroy(window_widget);
    return std::string(texts::kWebViewFailed);
  }
  auto* view = WEBKIT_WEB_VIEW(view_widget);
#ifdef GLIMBRA_GUI_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
#endif

  auto native = std::make_unique<NativeWindow>();
  native->label = std::string(settings.label);
  native->window = window;
  native->view = view;
  NativeWindow* native_pointer = native.get();
  windows_.emplace(handle, std::move(native));

  g_signal_connect_data(content.get(), "script-message-received::ipc", G_CALLBACK(on_script_message),
                        new MessageContext{this, handle},
                        [](gpointer data, GClosure*) { delete static_cast<MessageContext*>(data); },
                        GConnectFlags{});
  webkit_user_content_manager_register_script_message_handler(content.get(), "ipc");

  // The primary-button press that a later startDragging continues.
  g_signal_connect(view_widget, "button-press-event", G_CALLBACK(on_view_button_press), native_pointer);
  // window.close() from the page.
  g_signal_connect_swapped(view_widget, "close", G_CALLBACK(gtk_widget_destroy), window_widget);
  if (settings.file_drop_enabled) {
    // The shell takes dropped files itself so that the web view never opens one.
    g_signal_connect(view_widget, "drag-motion", G_CALLBACK(on_drag_motion), nullptr);
    g_signal_connect(view_widget, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  }
  // The window shows the app and nothing else: no navigation to local files.
  g_signal_connect(view_widget, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

  gtk_window_set_title(window, std::string(settings.title).c_str());
  gtk_window_set_decorated(window, settings.decorations);
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_keep_above(window, settings.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, settings.skip_taskbar);
  gtk_window_set_accept_focus(window, TRUE);
  gtk_window_set_focus_on_map(window, settings.focus);
  gtk_widget_set_size_request(view_widget, static_cast<gint>(settings.width), static_cast<gint>(settings.height));
  gtk_window_set_default_size(window, static_cast<gint>(settings.width), static_cast<gint>(settings.height));

  if (context.default_icon.rgba.size() == kIconBytes) {
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.default_icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8,
                                               context.default_icon.width, context.default_icon.height,
                                               context.default_icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);
  }

  if (settings.transparent) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_widget))) {
      gtk_widget_set_visual(window_widget, visual);
    }
    gtk_widget_set_app_paintable(window_widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }

  if (settings.center) {
    // Centred on the whole area of the monitor it opens on, panels included.
    GdkDisplay* display = gtk_widget_get_display(window_widget);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor != nullptr) {
      GdkRectangle area{};
      gdk_monitor_get_geometry(monitor, &area);
      gtk_window_move(window, area.x + (area.width - static_cast<int>(settings.width)) / 2,
                      area.y + (area.height - static_cast<int>(settings.height)) / 2);
    }
  } else if (settings.position) {
    gtk_window_move(window, static_cast<int>(settings.position->x), static_cast<int>(settings.position->y));
  }

  gtk_container_add(GTK_CONTAINER(window), view_widget);
  g_signal_connect(window_widget, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view, std::string(settings.url).c_str());
  if (settings.visible) {
    gtk_widget_show_all(window_widget);
    if (settings.focus) {
      gtk_window_present(window);
      gtk_widget_grab_focus(view_widget);
    }
  }
  return std::nullopt;
}

std::optional<std::string> GtkShell::run(const AppContext& context) {
  context_ = &context;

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

  const std::string scheme(kAppScheme);
  webkit_web_context_register_uri_scheme(web_context.get(), scheme.c_str(), on_uri_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  for (const WindowSettings& settings : context.config.windows) {
    if (auto error = create_window(context, settings, web_context.get())) return error;
  }

  loop_ = g_main_loop_new(nullptr, FALSE);
  if (!windows_.empty()) g_main_loop_run(loop_);
  g_main_loop_unref(loop_);
  loop_ = nullptr;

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
