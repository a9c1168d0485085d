// Looks at the program's window from outside, as a window manager would:
//   x11-window wait TITLE SECONDS   prints "WIDTHxHEIGHT+X+Y decorated=0|1" once mapped
//   x11-window close TITLE          sends WM_DELETE_WINDOW, like a close button
//   x11-window drag TITLE X Y DX DY presses the primary button at (X, Y) inside
//                                   the window, moves by (DX, DY), releases
//   x11-window double TITLE X Y     a double press of the primary button at (X, Y)
//   x11-window click TITLE X Y      a single press and release of the primary button at (X, Y)
//   x11-window move TITLE X Y       moves the pointer to (X, Y), which may lie outside the window
//   x11-window key TITLE KEY        types KEY (an X key name) into the window
//   x11-window state TITLE          prints "normal" or "iconic" (WM_STATE)
//   x11-window type TEXT            types the ASCII TEXT into the focused window
//   x11-window dialog TITLE SECONDS waits for a mapped window transient for the
//                                   window TITLE; prints "WxH+X+Y over WxH+X+Y
//                                   modal=0|1 type=NAME title=TEXT"
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>
#include <string>
#include <thread>

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool origin_of(Display* display, Window window, int& x, int& y) {
  Window child = 0;
  return XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
}

Window find_window(Display* display, Window parent, const std::string& title, bool mapped = true) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    char* name = nullptr;
    XWindowAttributes attributes{};
    if (XFetchName(display, children[i], &name) && name != nullptr && title == name &&
        (!mapped || (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable))) {
      found = children[i];
    }
    if (name != nullptr) XFree(name);
    if (found == 0) found = find_window(display, children[i], title, mapped);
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

std::string geometry_of(Display* display, Window window) {
  XWindowAttributes attributes{};
  XGetWindowAttributes(display, window, &attributes);
  int x = 0, y = 0;
  origin_of(display, window, x, y);
  return std::to_string(attributes.width) + "x" + std::to_string(attributes.height) + "+" + std::to_string(x) + "+" +
         std::to_string(y);
}

// The atoms of a window's ATOM-list property, by name.
std::vector<std::string> atom_names(Display* display, Window window, const char* property) {
  std::vector<std::string> names;
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, XInternAtom(display, property, False), 0, 32, False, XA_ATOM, &type,
                         &format, &items, &after, &data) == Success &&
      data != nullptr) {
    for (unsigned long i = 0; i < items; ++i) {
      if (char* name = XGetAtomName(display, reinterpret_cast<Atom*>(data)[i])) {
        names.emplace_back(name);
        XFree(name);
      }
    }
  }
  if (data != nullptr) XFree(data);
  return names;
}

void all_windows(Display* display, Window parent, std::vector<Window>& out) {
  Window root_return = 0, parent_return = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return;
  std::vector<Window> list(children, children + count);
  if (children != nullptr) XFree(children);
  for (Window w : list) {
    out.push_back(w);
    all_windows(display, w, out);
  }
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
  if (command == "drag" && argc == 7) {
    const Window window = find_window(display, root, title);
    if (window == 0) return 1;
    int x = 0, y = 0;
    origin_of(display, window, x, y);
    const int px = x + std::atoi(argv[3]), py = y + std::atoi(argv[4]);
    const int dx = std::atoi(argv[5]), dy = std::atoi(argv[6]);
    XTestFakeMotionEvent(display, -1, px, py, CurrentTime);
    XFlush(display);
    pause_ms(200);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    pause_ms(400);  // the press travels through the page and back as startDragging
    for (int step = 1; step <= 10; ++step) {
      XTestFakeMotionEvent(display, -1, px + dx * step / 10, py + dy * step / 10, CurrentTime);
      XFlush(display);
      pause_ms(50);
    }
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    pause_ms(400);
    XSync(display, False);
    origin_of(display, window, x, y);
    std::printf("%d %d\n", x, y);
    return 0;
  }
  if (command == "double" && argc == 5) {
    const Window window = find_window(display, root, title);
    if (window == 0) return 1;
    int x = 0, y = 0;
    origin_of(display, window, x, y);
    XTestFakeMotionEvent(display, -1, x + std::atoi(argv[3]), y + std::atoi(argv[4]), CurrentTime);
    for (int i = 0; i < 2; ++i) {
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
      XFlush(display);
      pause_ms(60);
    }
    pause_ms(600);
    XSync(display, False);
    return 0;
  }
  if ((command == "click" || command == "move") && argc == 5) {
    const Window window = find_window(display, root, title);
    if (window == 0) return 1;
    int x = 0, y = 0;
    origin_of(display, window, x, y);
    XTestFakeMotionEvent(display, -1, x + std::atoi(argv[3]), y + std::atoi(argv[4]), CurrentTime);
    XFlush(display);
    pause_ms(150);  // the page sees the pointer arrive before the press, as with a hand on the mouse
    if (command == "click") {
      XTestFakeButtonEvent(display, 1, True, CurrentTime);
      XFlush(display);
      pause_ms(60);
      XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
    XCloseDisplay(display);
    return 0;
  }
  if (command == "key" && argc == 4) {
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(argv[3]));
    if (code == 0) return 2;
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
  }
  if (command == "type") {
    for (const char c : title) {
      const KeySym symbol = static_cast<unsigned char>(c);  // printable ASCII is its own keysym
      const KeyCode code = XKeysymToKeycode(display, symbol);
      if (code == 0) return 2;
      const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
      const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
      if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
      XTestFakeKeyEvent(display, code, True, CurrentTime);
      XTestFakeKeyEvent(display, code, False, CurrentTime);
      if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
      XFlush(display);
      pause_ms(15);
    }
    XSync(display, False);
    return 0;
  }
  if (command == "dialog") {
    const int seconds = argc > 3 ? std::atoi(argv[3]) : 30;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<Window> windows;
      all_windows(display, root, windows);
      const auto name_of = [&](Window w) {
        char* name = nullptr;
        std::string text;
        if (XFetchName(display, w, &name) && name != nullptr) text = name;
        if (name != nullptr) XFree(name);
        return text;
      };
      const auto transient_for = [&](Window w) {
        Window owner = 0;
        return XGetTransientForHint(display, w, &owner) ? owner : Window{0};
      };
      for (Window owner : windows) {
        if (name_of(owner) != title || transient_for(owner) != 0) continue;
        for (Window w : windows) {
          XWindowAttributes attributes{};
          if (transient_for(w) != owner || !XGetWindowAttributes(display, w, &attributes) ||
              attributes.map_state != IsViewable) {
            continue;
          }
          bool modal = false;
          for (const auto& state : atom_names(display, w, "_NET_WM_STATE")) modal |= state == "_NET_WM_STATE_MODAL";
          std::string kind = "none";
          if (const auto types = atom_names(display, w, "_NET_WM_WINDOW_TYPE"); !types.empty()) kind = types[0];
          std::printf("%s over %s modal=%d type=%s title=%s\n", geometry_of(display, w).c_str(),
                      geometry_of(display, owner).c_str(), modal ? 1 : 0, kind.c_str(), name_of(w).c_str());
          return 0;
        }
      }
      pause_ms(100);
    }
    std::fprintf(stderr, "no dialog over %s\n", title.c_str());
    return 1;
  }
  if (command == "state") {
    Window window = 0;
    // An iconified window is unmapped, so look for it by name without the map test.
    Window root_return = 0, parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    const Atom wm_state = XInternAtom(display, "WM_STATE", False);
    std::function<void(Window)> walk = [&](Window parent) {
      if (!XQueryTree(display, parent, &root_return, &parent_return, &children, &count)) return;
      std::vector<Window> list(children, children + count);
      if (children != nullptr) XFree(children);
      for (Window w : list) {
        if (window != 0) return;
        char* name = nullptr;
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        if (XFetchName(display, w, &name) && name != nullptr && title == name &&
            XGetWindowProperty(display, w, wm_state, 0, 2, False, wm_state, &type, &format, &items, &after, &data) ==
                Success &&
            data != nullptr && items >= 1) {
          window = w;
          std::printf("%s\n", reinterpret_cast<long*>(data)[0] == IconicState ? "iconic" : "normal");
        }
        if (data != nullptr) XFree(data);
        if (name != nullptr) XFree(name);
        walk(w);
      }
    };
    walk(root);
    return window != 0 ? 0 : 1;
  }
  if (command == "close") {
    const Window window = find_window(display, root, title, false);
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
