// Process-wide objects that threads may still use while the process exits.
// The library's threads never end, so their kernel objects are never destroyed.
#pragma once

#include <new>
#include <utility>

namespace pb::platform {

template <typename T>
class NoDestroy {
 public:
  template <typename... Args>
  explicit NoDestroy(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  T& get() { return *std::launder(reinterpret_cast<T*>(storage_)); }
  T* operator->() { return &get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace pb::platform
