// Owning handles for GLib-family objects: g_object_unref (or a given free
// function) when the handle goes, so no path can forget a release; signal
// connections and main-loop sources that end with their owner.
#pragma once

#include <glib-object.h>

#include <memory>
#include <utility>

namespace corvane::shell {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}

// Adds a reference of our own.
template <typename T>
GObjectPtr<T> retain(T* p) {
  return GObjectPtr<T>(p ? static_cast<T*>(g_object_ref(p)) : nullptr);
}

struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
  void operator()(GError* e) const {
    if (e) g_error_free(e);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A signal handler connected to an instance that may go first: disconnected when this goes,
// unless the instance has gone already (a weak reference tells).
class SignalConnection {
 public:
  SignalConnection() = default;
  SignalConnection(gpointer instance, gulong handler) : handler_(handler) {
    if (instance && handler) {
      instance_ = std::make_unique<GWeakRef>();
      g_weak_ref_init(instance_.get(), instance);
    }
  }
  SignalConnection(SignalConnection&& other) noexcept
      : instance_(std::move(other.instance_)), handler_(std::exchange(other.handler_, 0)) {}
  SignalConnection& operator=(SignalConnection&& other) noexcept {
    if (this != &other) {
      disconnect();
      instance_ = std::move(other.instance_);
      handler_ = std::exchange(other.handler_, 0);
    }
    return *this;
  }
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;
  ~SignalConnection() { disconnect(); }

  void disconnect() noexcept {
    if (!instance_) return;
    if (gpointer instance = g_weak_ref_get(instance_.get())) {
      if (g_signal_handler_is_connected(instance, handler_)) g_signal_handler_disconnect(instance, handler_);
      g_object_unref(instance);
    }
    g_weak_ref_clear(instance_.get());
    instance_.reset();
    handler_ = 0;
  }

 private:
  std::unique_ptr<GWeakRef> instance_;  // on the heap: a GWeakRef may not move
  gulong handler_ = 0;
};

// Connects `callback` to `signal` of `instance` for as long as the returned connection lives.
inline SignalConnection connect_signal(gpointer instance, const char* signal, GCallback callback, gpointer data) {
  return {instance, g_signal_connect(instance, signal, callback, data)};
}

// An idle or timeout source of the main context: removed when this goes, its data freed by its
// destroy notify once the source is gone (also when it ends by itself).
class MainLoopSource {
 public:
  MainLoopSource() = default;
  // Takes over `source` (a new one, not yet attached) and attaches it to the main context.
  MainLoopSource(GSource* source, GSourceFunc callback, gpointer data, GDestroyNotify notify) : source_(source) {
    g_source_set_callback(source_, callback, data, notify);
    g_source_attach(source_, nullptr);
  }
  MainLoopSource(MainLoopSource&& other) noexcept : source_(std::exchange(other.source_, nullptr)) {}
  MainLoopSource& operator=(MainLoopSource&& other) noexcept {
    if (this != &other) {
      remove();
      source_ = std::exchange(other.source_, nullptr);
    }
    return *this;
  }
  MainLoopSource(const MainLoopSource&) = delete;
  MainLoopSource& operator=(const MainLoopSource&) = delete;
  ~MainLoopSource() { remove(); }

  // Calls `fn` once after `delay_ms`; `fn` is destroyed with the source.
  template <typename Fn>
  static MainLoopSource once_after(guint delay_ms, Fn fn) {
    GSource* source = g_timeout_source_new(delay_ms);
    return {source,
            [](gpointer p) -> gboolean {
              (*static_cast<Fn*>(p))();
              return G_SOURCE_REMOVE;
            },
            new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); }};
  }

  // Destroying a source that is running its callback is allowed: GLib frees its data afterwards.
  void remove() noexcept {
    if (!source_) return;
    g_source_destroy(source_);
    g_source_unref(source_);
    source_ = nullptr;
  }

 private:
  GSource* source_ = nullptr;
};

}  // namespace corvane::shell
