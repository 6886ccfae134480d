// Host stores named by a point answer take a store slot of their thread's own
// (iodb/plate_gate.h); a thread gives its slot back as it ends. A host whose
// threads come and go, far more of them than there are slots, keeps storing
// by slots: no slot stays taken by a thread that has ended.
#include <gtest/gtest.h>

#include <thread>

#include "api/ProfibusDrv.h"
#include "iodb/plate_gate.h"
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
#include "tests/api/support/tables.h"

namespace pb {
namespace {

using test::Address;

int TakenSlots() {
  int taken = 0;
  for (const HostStoreSlot& slot : host_store_slot_table) taken += slot.Taken.get() != 0 ? 1 : 0;
  return taken;
}

class StoreSlotsTest : public test::TablesTest {};

TEST_F(StoreSlotsTest, AThreadThatEndsGivesItsSlotBack) {
  CcStation& station = test::AddStation(1, 0x1234);
  test::AddPlate(station, 3, 0x83, {.ai = 0, .di = 0, .ao = 4, .do_ = 0});
  IndexStationPlates(station);
  BuildStationIndex(Db());
  PublishPointAnswers(Db());
  if (host_slot_stores.get() == 0) GTEST_SKIP() << "no process barrier here: stores go by the count only";

  for (int n = 0; n < 4 * host_store_slots; ++n) {
    int taken_while_storing = -1;
    std::thread([&] {
      const auto value = static_cast<uint16_t>(n + 1);
      ASSERT_EQ(SetAoAD(Address(1, 3, 1), &value), 0);
      taken_while_storing = TakenSlots();
    }).join();
    ASSERT_EQ(taken_while_storing, 1) << "thread " << n << " stored by a slot of its own";
    ASSERT_EQ(TakenSlots(), 0) << "thread " << n << " gave it back";
  }
  EXPECT_EQ(station.Plates[0].Ao[1].get(), 4 * host_store_slots);
}

}  // namespace
}  // namespace pb
