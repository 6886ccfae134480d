// The plate gate in virtual time: the station thread's close waits for every
// host store under way, by the count and by a slot, and afterwards no store
// gets in either way; the words a slot store takes as its gate are cleared.
#include "iodb/plate_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/point_answers.h"
#include "platform/platform.h"

namespace pb {
namespace {

std::atomic<bool> closed{false};

void CloseGate(void* station) {
  ClosePlateGate(*static_cast<CcStation*>(station));
  closed.store(true);
}

TEST(PlateGateTest, CloseWaitsForStoresUnderWayAndThenKeepsEveryStoreOut) {
  PlatformUseVirtualTime(0);
  ResetIodbForTest();
  CcStation& station = Db().CcStations[0];
  CcStation& other = Db().CcStations[1];
  EnableSlotStores();
  HostStoreSlot* slot = TakeHostStoreSlot();
  HostStoreSlot* other_slot = TakeHostStoreSlot();
  if (slot == nullptr || other_slot == nullptr) GTEST_SKIP() << "no process barrier here: stores go by the count only";

  // A word that names plate 3 of the station for analog outputs, and one of
  // another station, which its close must leave alone.
  const uint64_t named = Answer::plain_station | 8 | uint64_t{3} << 20 | uint64_t{7} << answer_change_shift;
  const uint64_t named_other = named | uint64_t{1} << 16;
  AnswerWord& word = Db().Answers.Word[answer_ao][0x10];
  AnswerWord& word_other = Db().Answers.Word[answer_ao][0x20];
  word.set(named);
  word_other.set(named_other);

  // One store under way by the count, one by a slot, one by a slot into the other station.
  ASSERT_TRUE(EnterPlateStore(station));
  ASSERT_TRUE(EnterSlotStore(*slot, station, word, named));
  ASSERT_TRUE(EnterSlotStore(*other_slot, other, word_other, named_other));
  ASSERT_TRUE(platform::StartThread(&CloseGate, &station));
  PlatformAdvance(50);
  EXPECT_FALSE(closed.load());
  LeavePlateStore(station);
  PlatformAdvance(50);
  EXPECT_FALSE(closed.load());  // the slot store still holds it
  LeaveSlotStore(*slot);
  PlatformAdvance(5);
  EXPECT_TRUE(closed.load());  // the other station's store does not

  // Closed: a store by the count is refused; one by a slot finds its word cleared.
  EXPECT_FALSE(EnterPlateStore(station));
  EXPECT_EQ(word.get(), 0u);
  EXPECT_FALSE(EnterSlotStore(*slot, station, word, named));
  EXPECT_EQ(slot->StoringInto.get(), nullptr);
  EXPECT_EQ(word_other.get(), named_other);
  LeaveSlotStore(*other_slot);

  OpenPlateGate(station);
  ASSERT_TRUE(EnterPlateStore(station));
  LeavePlateStore(station);
}

}  // namespace
}  // namespace pb
