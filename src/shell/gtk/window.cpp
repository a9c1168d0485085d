#include "gtk/window.hpp"

#include <utility>
#include <vector>

namespace glimbra::shell::gtk {

namespace {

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

void add_script(WebKitUserContentManager* content, const char* text, WebKitUserScriptInjectionTime when) {
  UserScriptPtr script(webkit_user_script_new(text, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, script.get());
}

#ifdef GLIMBRA_GUI_TEST_HOOKS
// Test builds only: the GUI tests drive the page with a script of their own.
void add_test_page_script(WebKitUserContentManager* content) {
  const char* path = g_getenv("GLIMBRA_TEST_PAGE_SCRIPT");
  if (path == nullptr) return;
  GCharPtr text;
  if (!g_file_get_contents(path, text.out(), nullptr, nullptr)) return;
  add_script(content, text.get(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END);
}
#endif

}  // namespace

// The chooser and what to do with its answer, from the dialog's show to its
// one response.
struct FolderDialog {
  std::function<void(std::optional<std::string>)> done;
  GObjectPtr<GtkFileChooserNative> chooser;
  SignalConnection response;  // after chooser: disconnected before the chooser goes
  // The window's list of its open choosers, which this one leaves when it is
  // done with; null once the window has gone.
  std::vector<FolderDialog*>* open_in = nullptr;
};

namespace {

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FolderDialog> context(static_cast<FolderDialog*>(data));
  if (context->open_in != nullptr) std::erase(*context->open_in, context.get());
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    GCharPtr name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
    if (name) folder = name.get();
  }
  auto done = std::move(context->done);
  context.reset();  // the dialog is done with: the chooser's last reference goes
  done(std::move(folder));
}

}  // namespace

std::unique_ptr<Window> Window::open(const WindowSettings& settings, const WindowIcon& icon,
                                     WebKitWebContext* web_context, const std::string& initialization_script,
                                     WindowEvents events) {
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  add_script(content.get(), initialization_script.c_str(), WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START);
#ifdef GLIMBRA_GUI_TEST_HOOKS
  add_test_page_script(content.get());
#endif

  // Owned by GTK, which keeps every toplevel until it is destroyed.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Floating until the window takes it.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content.get(), nullptr));
  if (view == nullptr) {
    gtk_widget_destroy(window);
    return nullptr;
  }
  return std::unique_ptr<Window>(new Window(settings, icon, GTK_WINDOW(window), WEBKIT_WEB_VIEW(view),
                                            content.get(), std::move(events)));
}

Window::Window(const WindowSettings& settings, const WindowIcon& icon, GtkWindow* window, WebKitWebView* view,
               WebKitUserContentManager* content, WindowEvents events)
    : label_(settings.label), window_(window), view_(view), events_(std::move(events)) {
  GtkWidget* const window_widget = GTK_WIDGET(window);
  GtkWidget* const view_widget = GTK_WIDGET(view);
#ifdef GLIMBRA_GUI_TEST_HOOKS
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
#endif

  script_message_ = SignalConnection(content, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(content, "ipc");

  // The primary-button press that a later startDragging continues.
  button_press_ = SignalConnection(view_widget, "button-press-event", G_CALLBACK(on_button_press), this);
  // The handlers below hold no C++ object and go with the view.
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

  if (icon.rgba.size() == kIconBytes) {
    GObjectPtr<GdkPixbuf> pixbuf(gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                          icon.height, icon.width * 4, nullptr, nullptr));
    gtk_window_set_icon(window, pixbuf.get());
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
  destroy_ = SignalConnection(window_widget, "destroy", G_CALLBACK(on_destroy), this);

  webkit_web_view_load_uri(view, std::string(settings.url).c_str());
  if (settings.visible) {
    gtk_widget_show_all(window_widget);
    if (settings.focus) {
      gtk_window_present(window);
      gtk_widget_grab_focus(view_widget);
    }
  }
}

void Window::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self_pointer) {
  auto* self = static_cast<Window*>(self_pointer);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  GCharPtr text(jsc_value_to_string(value));
  self->events_.message(self->handle(), text ? text.get() : "");
}

gboolean Window::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  static_cast<Window*>(self)->last_press_time_ = event->time;
  return FALSE;
}

void Window::on_destroy(GtkWidget*, gpointer self_pointer) {
  auto* self = static_cast<Window*>(self_pointer);
  // A copy: the owner may delete the window, and the callback with it, while
  // the callback runs.
  const auto destroyed = self->events_.destroyed;
  destroyed(self->handle());
}

std::string Window::document_url() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr ? uri : "";
}

void Window::evaluate_script(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void Window::pick_folder(std::function<void(std::optional<std::string>)> done) {
  // A dialog of the window: modal, transient for it (so the window manager
  // keeps it above the window and centred on it) and under the window's own
  // title rather than the program's file name.
  auto context = std::make_unique<FolderDialog>();
  context->done = std::move(done);
  context->chooser = GObjectPtr<GtkFileChooserNative>(gtk_file_chooser_native_new(
      gtk_window_get_title(window_), window_, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr));
  GtkFileChooserNative* chooser = context->chooser.get();
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
  gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), g_get_home_dir());
  context->response = SignalConnection(chooser, "response", G_CALLBACK(on_folder_response), context.get());
  // From here the dialog's one response owns the context and deletes it;
  // closing the window gives that response itself.
  context->open_in = &open_dialogs_;
  open_dialogs_.push_back(context.get());
  FolderDialog* const open_dialog = context.release();
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(open_dialog->chooser.get()));
}

Window::~Window() {
  for (FolderDialog* dialog : open_dialogs_) dialog->open_in = nullptr;
}

void Window::close() {
  // GTK drops a request to close a window while a modal dialog of it holds
  // the input, and a close that comes from outside the page (a signal) must
  // still close: each open folder chooser is cancelled first, and the page's
  // call answered with no folder, as the chooser's cancel button would.
  while (!open_dialogs_.empty()) {
    FolderDialog* const dialog = open_dialogs_.back();
    dialog->response.disconnect();
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog->chooser.get()));
    on_folder_response(GTK_NATIVE_DIALOG(dialog->chooser.get()), GTK_RESPONSE_CANCEL, dialog);
  }
  gtk_window_close(window_);
}

void Window::minimize() { gtk_window_iconify(window_); }

void Window::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, last_press_time_);
}

void Window::toggle_maximize() {
  if (!gtk_window_get_resizable(window_)) return;
  if (gtk_window_is_maximized(window_)) {
    gtk_window_unmaximize(window_);
  } else {
    gtk_window_maximize(window_);
  }
}

}  // namespace glimbra::shell::gtk
