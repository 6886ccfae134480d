// The host's status record (HostStatusBlock of api/ProfibusDrv.h) as this
// host reaches it. The record is the host's own, but the driver's threads set
// bits and masks in it while the host reads and writes it, so every access is
// a relaxed atomic one of the field's width, through std::atomic_ref.
#pragma once

#include <atomic>
#include <cstdint>

namespace pbsim {

// The bits the host and the driver share.
inline constexpr uint8_t io_alive_bit = 0x08;         // offset 19, set by the driver
inline constexpr uint8_t outputs_allowed_bit = 0x10;  // offset 19, set by the host
inline constexpr uint8_t station_fault_bit = 0x80;    // offset 33, set by the driver
inline constexpr uint8_t host_block_bit = 0x20;       // offset 33, set by the host: outputs held back
inline constexpr uint8_t output_block_mask = 0xA0;    // offset 33: outputs go out only while both are clear

// The board's redundancy port as SwitchToXXXX and WatchDog344 drive it
// (api/ProfibusDrv.h): the two commands, the bit the watchdog sets on the
// mode last stored at offset 32, and the answer to any other mode.
inline constexpr uint8_t redundancy_main = 0x80;
inline constexpr uint8_t redundancy_standby = 0x87;
inline constexpr uint8_t watchdog_bit = 0x80;
inline constexpr uint16_t redundancy_unknown_mode = 203;

template <typename T>
T LoadRelaxed(const T& field) noexcept {
  return std::atomic_ref<T>(const_cast<T&>(field)).load(std::memory_order_relaxed);
}
template <typename T>
void StoreRelaxed(T& field, T value) noexcept {
  std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}
template <typename T>
void OrRelaxed(T& field, T bits) noexcept {
  std::atomic_ref<T>(field).fetch_or(bits, std::memory_order_relaxed);
}
template <typename T>
void AndRelaxed(T& field, T bits) noexcept {
  std::atomic_ref<T>(field).fetch_and(bits, std::memory_order_relaxed);
}

}  // namespace pbsim
