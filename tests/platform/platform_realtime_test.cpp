// The real-time clock: threads, events and sleeps of the operating system.
#include <atomic>

#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"

namespace pb::platform {
namespace {

Event* ping;
Event* pong;
std::atomic<int> rounds{0};

void Echo(void*) {
  for (;;) {
    if (WaitEvent(ping, 5000) == WaitResult::signalled) {
      rounds.fetch_add(1);
      SignalEvent(pong);
    }
  }
}

TEST(RealTime, ThreadsAndEventsHandOverAndTimeOutsAreReported) {
  ping = CreateEvent();
  pong = CreateEvent();
  ASSERT_TRUE(StartThread(Echo, nullptr));
  for (int i = 0; i < 50; ++i) {
    SignalEvent(ping);
    ASSERT_EQ(WaitEvent(pong, 5000), WaitResult::signalled);
  }
  EXPECT_EQ(rounds.load(), 50);
  uint32_t before = TickCount();
  EXPECT_EQ(WaitEvent(pong, 30), WaitResult::timed_out);
  EXPECT_GE(static_cast<uint32_t>(TickCount() - before), 29u);
}

TEST(RealTime, WithoutADeviceTheBusIsAbsentUnlessThePortsAreReal) {
  PlatformUsePortDevice(nullptr);
  // On this kind of machine the ports are not the process's: reads give 0xFF.
  EXPECT_EQ(PortIn(0x242), 0xFF);
  EXPECT_EQ(PortIn(0x100), 0xFF);  // outside 0x220..0x243 never touches a port
}

}  // namespace
}  // namespace pb::platform
