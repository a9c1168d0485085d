// Looks at the program's window from outside, as a window manager would:
//   x11-window wait TITLE SECONDS   prints "WIDTHxHEIGHT+X+Y decorated=0|1" once mapped
//   x11-window close TITLE          sends WM_DELETE_WINDOW, like a close button
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace {

Window find_window(Display* display, Window parent, const std::string& title) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) && name != nullptr && title == name &&
        XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable) {
      found = children[i];
    }
    if (name != nullptr) XFree(name);
    if (found == 0) found = find_window(display, children[i], title);
  }
  if (children != nullptr) XFree(children);
  return found;
}

bool decorated(Display* display, Window window) {
  const Atom hints = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, hints, 0, 5, False, AnyPropertyType, &type, &format, &items, &after,
                         &data) != Success ||
      data == nullptr) {
    return true;
  }
  const auto* values = reinterpret_cast<unsigned long*>(data);
  const bool result = items < 3 || (values[0] & 2) == 0 || values[2] != 0;
  XFree(data);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: x11-window wait TITLE SECONDS | close TITLE\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "no display\n");
    return 2;
  }
  // Windows come and go while the tree is walked (WebKit makes short-lived
  // ones); a vanished window is simply not the one looked for.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const std::string command = argv[1];
  const std::string title = argv[2];
  const Window root = DefaultRootWindow(display);
  if (command == "wait") {
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      if (const Window window = find_window(display, root, title)) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, window, &attributes);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
        std::printf("%dx%d+%d+%d decorated=%d\n", attributes.width, attributes.height, x, y,
                    decorated(display, window) ? 1 : 0);
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::fprintf(stderr, "no window titled %s\n", title.c_str());
    return 1;
  }
  if (command == "close") {
    const Window window = find_window(display, root, title);
    if (window == 0) return 1;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
  }
  return 2;
}
