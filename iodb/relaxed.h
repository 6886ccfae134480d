// Fields that two threads share. Every access is a relaxed atomic load or store
// of the field's width; on x86 these are the plain moves the design assumes.
#pragma once

#include <atomic>
#include <cstdint>

namespace pb {

template <typename T>
class Relaxed {
 public:
  T get() const noexcept { return value_.load(std::memory_order_relaxed); }
  // With set_release: the reader also sees what the writer did before it.
  T get_acquire() const noexcept { return value_.load(std::memory_order_acquire); }
  void set(T v) noexcept { value_.store(v, std::memory_order_relaxed); }
  // Read-modify-writes for the few fields that two writers share.
  T exchange(T v, std::memory_order order = std::memory_order_relaxed) noexcept {
    return value_.exchange(v, order);
  }
  void set_release(T v) noexcept { value_.store(v, std::memory_order_release); }
  T fetch_add(T v, std::memory_order order) noexcept { return value_.fetch_add(v, order); }
  T fetch_sub(T v, std::memory_order order) noexcept { return value_.fetch_sub(v, order); }
  T fetch_or(T v, std::memory_order order) noexcept { return value_.fetch_or(v, order); }
  T fetch_and(T v, std::memory_order order) noexcept { return value_.fetch_and(v, order); }

 private:
  std::atomic<T> value_{};
};

// Bytes and words that are not ours to declare atomic (the process image, the
// host's status record) are reached through std::atomic_ref.
template <typename T>
inline T LoadRelaxed(const T& field) noexcept {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void StoreRelaxed(T& field, T value) noexcept {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
inline void OrRelaxed(T& field, T bits) noexcept {
  std::atomic_ref<T>(field).fetch_or(bits, std::memory_order_relaxed);
}
template <typename T>
inline void AndRelaxed(T& field, T bits) noexcept {
  std::atomic_ref<T>(field).fetch_and(bits, std::memory_order_relaxed);
}

}  // namespace pb
