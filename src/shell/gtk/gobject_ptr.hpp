// Ownership of GLib, GTK and WebKit objects as C++ types. Every reference or
// allocation the window layer holds is one of these, and so is every signal
// handler whose data is a C++ object; no other file of the layer unrefs,
// frees or disconnects by hand.
#pragma once

#include <utility>

#include <glib-object.h>
#include <webkit2/webkit2.h>

namespace glimbra::shell::gtk {

// Holds one reference to (or the one allocation of) a T and gives it back
// with Release when it goes. Takes over the reference it is given, as a
// "transfer full" return value hands it over.
template <typename T, auto Release>
class GPtr {
 public:
  GPtr() = default;
  explicit GPtr(T* pointer) : pointer_(pointer) {}
  GPtr(const GPtr&) = delete;
  GPtr& operator=(const GPtr&) = delete;
  GPtr(GPtr&& other) noexcept : pointer_(other.release()) {}
  GPtr& operator=(GPtr&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~GPtr() { reset(); }

  T* get() const { return pointer_; }
  T* operator->() const { return pointer_; }
  explicit operator bool() const { return pointer_ != nullptr; }

  // For a function that fills a T** out-parameter (GError**, gchar**).
  T** out() {
    reset();
    return &pointer_;
  }
  // For a function that takes the reference over ("transfer full"): the
  // caller no longer owns it. The call says so in a comment.
  [[nodiscard]] T* release() { return std::exchange(pointer_, nullptr); }
  void reset(T* pointer = nullptr) {
    if (T* old = std::exchange(pointer_, pointer)) Release(old);
  }

 private:
  T* pointer_ = nullptr;
};

template <typename T>
using GObjectPtr = GPtr<T, g_object_unref>;
using GErrorPtr = GPtr<GError, g_error_free>;
using GCharPtr = GPtr<char, g_free>;
using GBytesPtr = GPtr<GBytes, g_bytes_unref>;
using GSourcePtr = GPtr<GSource, g_source_unref>;
using GMainLoopPtr = GPtr<GMainLoop, g_main_loop_unref>;
using SoupHeadersPtr = GPtr<SoupMessageHeaders, soup_message_headers_unref>;
using UserScriptPtr = GPtr<WebKitUserScript, webkit_user_script_unref>;

// A reference of our own to an object someone else owns.
template <typename T>
GObjectPtr<T> add_reference(T* object) {
  return GObjectPtr<T>(static_cast<T*>(g_object_ref(object)));
}

// One signal handler whose data is a C++ object, disconnected when this goes:
// the instance may outlive that object (the web view keeps its content
// manager, GTK keeps a widget a moment longer), and its handler must never run
// on an object that is gone. Holds a reference to the instance so that the
// disconnect always has an instance to disconnect from. Loop thread, like
// every signal.
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data)
      : instance_(add_reference(G_OBJECT(instance))),
        id_(g_signal_connect_data(instance, signal, handler, data, nullptr, GConnectFlags{})) {}
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), id_(std::exchange(other.id_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      id_ = std::exchange(other.id_, 0);
    }
    return *this;
  }
  ~SignalConnection() { disconnect(); }

  void disconnect() {
    // A disposed instance has dropped its handlers already.
    if (id_ != 0 && g_signal_handler_is_connected(instance_.get(), id_)) {
      g_signal_handler_disconnect(instance_.get(), id_);
    }
    id_ = 0;
    instance_.reset();
  }

 private:
  GObjectPtr<GObject> instance_;
  gulong id_ = 0;
};

}  // namespace glimbra::shell::gtk
