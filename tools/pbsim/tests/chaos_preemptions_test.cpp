// The chaos run's record of the driver's preemptions, against a driver whose
// PlatformLastSwitch plays back a list of preemptions: how long each context
// was held within a window, whole holds counted, whether a library thread
// stood held at a moment, and what happens when more were made between two
// looks than the library keeps.
#include "tools/pbsim/chaos/chaos_preemptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace pbsim::chaos_run {
namespace {

// The preemptions the driver has made, oldest first.
std::vector<PlatformSwitch> made;
uint32_t tick = 0;

uint32_t PROFIBUSDRV_CALL LastSwitch(uint32_t back, PlatformSwitch* last) {
  *last = PlatformSwitch{};
  last->switches = static_cast<uint32_t>(made.size());
  if (back >= 16 || back >= made.size()) return 0;
  *last = made[made.size() - 1 - back];
  last->switches = static_cast<uint32_t>(made.size());
  return 1;
}
uint32_t PROFIBUSDRV_CALL TickCount() { return tick; }

void Preempt(int context, uint32_t at, uint32_t delay) {
  PlatformSwitch s{};
  s.number = static_cast<uint32_t>(made.size() + 1);
  s.tick = at;
  s.delay_ms = delay;
  s.from = context;
  s.to = context;
  std::strcpy(s.access, "image byte");
  std::strcpy(s.file, "card/card_thread.cpp");
  s.line = 64;
  std::strcpy(s.from_name, context == host_context ? "host" : "card thread");
  made.push_back(s);
}

class PreemptionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    made.clear();
    tick = 0;
    driver.PlatformLastSwitch = &LastSwitch;
    driver.PlatformTickCount = &TickCount;
    record.Use(driver, 64);
  }
  Driver driver;
  Preemptions record;
};

TEST_F(PreemptionsTest, HoldsCountWholeForTheContextThatWasHeld) {
  Preempt(card_thread_context, 100, 30);  // held 100..130
  Preempt(card_thread_context, 200, 5);   // held 200..205
  Preempt(plate_thread_context, 120, 40);
  tick = 250;
  record.Update(tick);
  EXPECT_EQ(record.Switches(), 3u);
  EXPECT_EQ(record.HeldMs(card_thread_context, 0, 250), 35u);
  // A hold that reaches into the window counts with all its length.
  EXPECT_EQ(record.HeldMs(card_thread_context, 125, 126), 30u);
  EXPECT_EQ(record.HeldMs(card_thread_context, 131, 199), 0u);
  EXPECT_EQ(record.HeldMs(card_thread_context, plate_thread_context, 125, 201), 75u);
  EXPECT_EQ(record.HeldMs(StationThreadContext(0), 0, 250), 0u);
}

TEST_F(PreemptionsTest, ALibraryThreadStandsHeldUntilItsDelayHasPassed) {
  Preempt(host_context, 10, 50);         // the host's own holds do not count
  Preempt(card_thread_context, 100, 0);  // behind the threads ready: never held at a later look
  Preempt(card_thread_context, 110, 20);
  tick = 200;
  record.Update(tick);
  EXPECT_FALSE(record.LibraryThreadHeld(20, 20));
  EXPECT_FALSE(record.LibraryThreadHeld(100, 100));
  EXPECT_TRUE(record.LibraryThreadHeld(110, 110));
  EXPECT_TRUE(record.LibraryThreadHeld(129, 129));
  EXPECT_FALSE(record.LibraryThreadHeld(130, 130));  // it ran again at 130
  EXPECT_TRUE(record.LibraryThreadHeld(0, 115));
}

TEST_F(PreemptionsTest, RecordsLostBetweenTwoLooksCountForEveryContext) {
  tick = 1000;
  record.Update(tick);
  for (int n = 0; n < 20; ++n) Preempt(card_thread_context, 1000 + static_cast<uint32_t>(n), 1);
  tick = 1100;
  record.Update(tick);
  EXPECT_EQ(record.Switches(), 20u);
  // Four were never seen: from the last look to now and the longest delay after.
  EXPECT_EQ(record.HeldMs(StationThreadContext(3), 1050, 1050), 1100u + 64u - 1000u);
  EXPECT_TRUE(record.LibraryThreadHeld(1150, 1150));
  EXPECT_FALSE(record.LibraryThreadHeld(1170, 1170));
}

TEST_F(PreemptionsTest, TheLastOneIsNamedWithItsPlaceAndThreads) {
  EXPECT_EQ(record.Last(), "");
  Preempt(card_thread_context, 4560, 7);
  made.back().to = plate_thread_context;
  std::strcpy(made.back().to_name, "plate thread");
  tick = 4600;
  record.Update(tick);
  EXPECT_EQ(record.Last(),
            "last preemption: card thread held 7 ms at image byte card/card_thread.cpp:64 at 4.560 s, plate thread ran");
}

TEST_F(PreemptionsTest, ANewPolicyStartsTheLibrarysCountsAfresh) {
  Preempt(card_thread_context, 10, 5);
  tick = 20;
  record.Update(tick);
  record.Restart(tick, 8);
  made.clear();  // the library counts from 0 again
  Preempt(card_thread_context, 30, 5);
  tick = 40;
  record.Update(tick);
  EXPECT_EQ(record.Switches(), 2u);
  EXPECT_EQ(record.HeldMs(card_thread_context, 0, 40), 10u);
}

}  // namespace
}  // namespace pbsim::chaos_run
