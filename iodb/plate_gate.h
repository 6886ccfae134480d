// The gate between host stores into a station's plate outputs and the station
// thread, which moves outputs to their plates' new places when it takes a new
// configuration. Host stores never wait: while the gate is closed they store
// nothing and report the station as not ready, as it then is.
//
// A store announces itself before it looks at the gate; the station thread,
// having closed the gate, waits for the stores it finds announced. Two ways
// to announce:
//   - the count in PlateGate: two atomic read-modify-writes per store, the
//     first of which also keeps the announcement before the look at the gate;
//   - for a store named by a point answer (iodb/point_answers.h), a slot of
//     the host thread's own: plain stores and no barrier instruction. Its
//     gate is the answer word: the station thread clears the words that name
//     the station, then puts a memory barrier on every thread of the process
//     (platform::ProcessBarrier), then looks at the slots; a store either
//     finds its word changed or is seen announced. Taken where the platform
//     has that barrier, by host threads that found a free slot.
#pragma once

#include <atomic>
#include <cstdint>

#include "iodb/iodb.h"

namespace pb {

inline constexpr uint32_t plate_gate_closed = 1;
inline constexpr uint32_t plate_gate_store = 2;  // one store under way

// Host side, by the count. True when the plates are open; the store then ends with LeavePlateStore.
inline bool EnterPlateStore(CcStation& station) {
  const uint32_t before = station.PlateGate.fetch_add(plate_gate_store, std::memory_order_acquire);
  if ((before & plate_gate_closed) == 0) return true;
  station.PlateGate.fetch_sub(plate_gate_store, std::memory_order_relaxed);
  return false;
}
inline void LeavePlateStore(CcStation& station) {
  station.PlateGate.fetch_sub(plate_gate_store, std::memory_order_release);
}

// Host side, by a slot: the station whose plates its thread is storing into.
// Process-wide, outside the I/O database: a slot stays with the thread that
// took it until that thread ends.
inline constexpr int host_store_slots = 64;
struct alignas(64) HostStoreSlot {
  Relaxed<uint32_t, SharedAccess::store_slot> Taken;          // writers: the host thread that takes it, and gives it back as it ends
  Relaxed<CcStation*, SharedAccess::store_slot> StoringInto;  // writer: that thread; nullptr between stores
};
extern HostStoreSlot host_store_slot_table[host_store_slots];
extern Relaxed<uint8_t> host_slot_stores;  // writer: EnableSlotStores; set once

// A free slot for the calling thread, given back as the thread ends; nullptr
// when slots are not in use or every one is taken.
HostStoreSlot* TakeHostStoreSlot();

// True when the answer word still reads as the store read it; the store
// then ends with LeaveSlotStore.
inline bool EnterSlotStore(HostStoreSlot& slot, CcStation& station, const AnswerWord& word, uint64_t read) {
  slot.StoringInto.set(&station);
  // The compiler keeps the announcement before the look at the word; the
  // station thread's process barrier keeps the processor from reordering them.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (word.get() == read) return true;
  slot.StoringInto.set_release(nullptr);
  return false;
}
inline void LeaveSlotStore(HostStoreSlot& slot) { slot.StoringInto.set_release(nullptr); }

// By the load, before it publishes the point answers (before any worker
// starts): host stores named by an answer take slots from then on, where the
// platform has the process barrier.
void EnableSlotStores();

// Station thread side: once ClosePlateGate returns no host store comes in and
// none is under way; OpenPlateGate lets them in again.
void ClosePlateGate(CcStation& station);
void OpenPlateGate(CcStation& station);

}  // namespace pb
