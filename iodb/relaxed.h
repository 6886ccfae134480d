// Fields that two threads share. Every access is a relaxed atomic load or store
// of the field's width; on x86 these are the plain moves the design assumes.
// Every access is also a preemption point (platform/preemption.h), named
// by the kind of state it touches and by the caller's place in the code.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/preemption.h"

// Loops over relaxed fields laid out as eight steps (GCC). Clang unrolls by
// its own judgement and cannot take the hint on loops that pass points.
#if defined(__clang__)
#define PB_UNROLL_8
#else
#define PB_UNROLL_8 _Pragma("GCC unroll 8")
#endif

namespace pb {

using platform::CodePlace;
using platform::SharedAccess;

template <typename T, SharedAccess Access = SharedAccess::field>
class Relaxed {
 public:
  T get(CodePlace at = {}) const noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.load(std::memory_order_relaxed);
  }
  // With set_release: the reader also sees what the writer did before it.
  T get_acquire(CodePlace at = {}) const noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.load(std::memory_order_acquire);
  }
  void set(T v, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    value_.store(v, std::memory_order_relaxed);
  }
  // Read-modify-writes for the few fields that two writers share.
  T exchange(T v, std::memory_order order = std::memory_order_relaxed, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.exchange(v, order);
  }
  void set_release(T v, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    value_.store(v, std::memory_order_release);
  }
  T fetch_add(T v, std::memory_order order, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.fetch_add(v, order);
  }
  T fetch_sub(T v, std::memory_order order, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.fetch_sub(v, order);
  }
  T fetch_or(T v, std::memory_order order, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.fetch_or(v, order);
  }
  T fetch_and(T v, std::memory_order order, CodePlace at = {}) noexcept {
    platform::PreemptionPoint<Access>(at);
    return value_.fetch_and(v, order);
  }

 private:
  std::atomic<T> value_{};
};

// Bytes and words that are not ours to declare atomic (the process image, the
// host's status record) are reached through std::atomic_ref.
template <typename T>
inline T LoadRelaxed(const T& field, CodePlace at = {}) noexcept {
  platform::PreemptionPoint<SharedAccess::image>(at);
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void StoreRelaxed(T& field, T value, CodePlace at = {}) noexcept {
  platform::PreemptionPoint<SharedAccess::image>(at);
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
// The host's status record: bytes and words read and stored whole, and
// changed bit by bit, one atomic step a change.
template <typename T>
inline T LoadHostRecord(const T& field, CodePlace at = {}) noexcept {
  platform::PreemptionPoint<SharedAccess::host_record>(at);
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
inline void StoreHostRecord(T& field, T value, CodePlace at = {}) noexcept {
  platform::PreemptionPoint<SharedAccess::host_record>(at);
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
inline T OrRelaxed(T& field, T bits, std::memory_order order = std::memory_order_relaxed, CodePlace at = {}) noexcept {
  platform::PreemptionPoint<SharedAccess::host_record>(at);
  return std::atomic_ref<T>(field).fetch_or(bits, order);
}
template <typename T>
inline T AndRelaxed(T& field, T bits, std::memory_order order = std::memory_order_relaxed, CodePlace at = {}) noexcept {
  platform::PreemptionPoint<SharedAccess::host_record>(at);
  return std::atomic_ref<T>(field).fetch_and(bits, order);
}

}  // namespace pb
