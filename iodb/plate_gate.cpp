#include "iodb/plate_gate.h"

#include "iodb/point_answers.h"
#include "platform/platform.h"

namespace pb {

HostStoreSlot host_store_slot_table[host_store_slots];
Relaxed<uint8_t> host_slot_stores;

namespace {
// As a host thread ends, its slot is free for the next: a host whose threads
// come and go keeps finding one.
void GiveBackSlot(void* taken) {
  auto& slot = *static_cast<HostStoreSlot*>(taken);
  slot.StoringInto.set(nullptr);
  slot.Taken.set_release(0);
}
}  // namespace

HostStoreSlot* TakeHostStoreSlot() {
  if (host_slot_stores.get_acquire() == 0) return nullptr;
  for (HostStoreSlot& slot : host_store_slot_table) {
    if (slot.Taken.exchange(1, std::memory_order_acq_rel) == 0) {
      platform::CallAtThreadEnd(&slot);
      return &slot;
    }
  }
  return nullptr;
}

void EnableSlotStores() {
  if (host_slot_stores.get() == 0 && platform::EnableProcessBarrier() && platform::WatchThreadEnds(GiveBackSlot))
    host_slot_stores.set_release(1);
}

void ClosePlateGate(CcStation& station) {
  station.PlateGate.fetch_or(plate_gate_closed, std::memory_order_acq_rel);
  if (host_slot_stores.get_acquire() != 0) {
    // From here on every announcement made before a look at its word is
    // seen, and every later look finds the word changed.
    ClearStationAnswers(station);
    platform::ProcessBarrier();
    for (HostStoreSlot& slot : host_store_slot_table)
      while (slot.StoringInto.get_acquire() == &station) platform::Sleep(1);
  }
  while ((station.PlateGate.get_acquire() & ~plate_gate_closed) != 0) platform::Sleep(1);
}

void OpenPlateGate(CcStation& station) {
  station.PlateGate.fetch_and(~plate_gate_closed, std::memory_order_release);
}

}  // namespace pb
