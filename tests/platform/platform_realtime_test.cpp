// The real-time clock: threads, events and sleeps of the operating system.
#include <atomic>
#include <thread>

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

namespace pb::platform {
namespace {

// A device installed later is copied whole: a thread that is using the
// ports never pairs one device's context with another's functions.
struct Tagged {
  uint8_t tag;
};
uint8_t ReadTag(void* context, uint16_t) { return static_cast<Tagged*>(context)->tag; }
void IgnoreWrite(void*, uint16_t, uint8_t) {}
uint8_t ReadInverted(void* context, uint16_t) { return static_cast<uint8_t>(~static_cast<Tagged*>(context)->tag); }

TEST(RealTimePorts, AReplacedDeviceIsNeverSeenHalfInstalled) {
  Tagged a{0x11}, b{0x22};
  PlatformPortDevice first{&a, ReadTag, IgnoreWrite};
  PlatformPortDevice second{&b, ReadInverted, IgnoreWrite};
  PlatformUsePortDevice(&first);
  std::atomic<bool> stop{false};
  std::atomic<int> odd{0};
  std::thread reader([&] {
    while (!stop.load()) {
      uint8_t v = PortIn(0x220);
      if (v != 0x11 && v != static_cast<uint8_t>(~0x22)) odd.fetch_add(1);
    }
  });
  for (int i = 0; i < 2000; ++i) PlatformUsePortDevice(i % 2 ? &first : &second);
  stop = true;
  reader.join();
  EXPECT_EQ(odd.load(), 0);
  PlatformUsePortDevice(nullptr);
  EXPECT_EQ(PortIn(0x220), 0xFF);
}

}  // namespace
}  // namespace pb::platform
