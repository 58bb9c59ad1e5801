#pragma once

// An owned reference to a GObject (or anything released with
// g_object_unref), released when the holder goes away.

#include <glib-object.h>

#include <utility>

namespace vemra::platform::linux_x11 {

template <typename T>
class GObjectRef {
 public:
  GObjectRef() = default;
  // Takes over a reference the caller owns (from a *_new function).
  explicit GObjectRef(T* owned) : object_(owned) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  GObjectRef(GObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  GObjectRef& operator=(GObjectRef&& other) noexcept {
    if (this != &other) reset(std::exchange(other.object_, nullptr));
    return *this;
  }
  ~GObjectRef() { reset(); }

  void reset(T* owned = nullptr) {
    if (object_ != nullptr) g_object_unref(object_);
    object_ = owned;
  }
  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  T* object_ = nullptr;
};

}  // namespace vemra::platform::linux_x11
