// The Windows backend's own choices: a desktop build without a port device
// sees an absent bus, and the debug serial device is checked where the
// configuration load checks it.
#include <gtest/gtest.h>

#include "platform/platform.h"

namespace pb::platform {
namespace {

// Desktop Windows faults on in and out: without a device every port of the
// card and the board reads 0xFF and takes writes without effect.
TEST(Win32Ports, WithoutADeviceTheBusIsAbsent) {
  UsePortDevice(nullptr);
  for (uint16_t port = 0x220; port <= 0x243; ++port) {
    SCOPED_TRACE(port);
    PortOut(port, 0x5A);
    EXPECT_EQ(PortIn(port), 0xFF);
  }
}

TEST(Win32Serial, ANameThatIsNoDeviceGivesTheInvalidPort) {
  for (const char* name : {"COM9:", "no such device", "a device name far too long for a port"}) {
    SCOPED_TRACE(name);
    SerialPort port = OpenSerialDevice(name);
    EXPECT_EQ(port, invalid_serial_port);
    PurgeSerialDevice(port);  // unchecked, and harmless on the invalid port
    EXPECT_FALSE(WriteSerialSettings(port, SerialSettings{9600, 8, false, false}));
    EXPECT_FALSE(WriteSerialTimeouts(port, SerialTimeouts{0xFFFFFFFFu, 0, 0, 10, 1000}));
  }
}

// A device that opens but is no serial line: the open and the unchecked steps
// go through, and the two checked writes report the failure.
TEST(Win32Serial, ADeviceThatIsNoSerialLineFailsTheCheckedWrites) {
  SerialPort port = OpenSerialDevice("NUL");
  ASSERT_NE(port, invalid_serial_port);
  PurgeSerialDevice(port);
  EXPECT_FALSE(WriteSerialSettings(port, SerialSettings{9600, 8, false, false}));
  EXPECT_FALSE(WriteSerialTimeouts(port, SerialTimeouts{0xFFFFFFFFu, 0, 0, 10, 1000}));
}

}  // namespace
}  // namespace pb::platform
