/*
 * Checks the opening of the debug port, first directly and then through the loading of the ini
 * file. The environment variable PROFIBUSDRV_COM1 names the device, and a pseudo-terminal takes
 * the place of a real line so that its settings can be read back from the other end. The variable
 * outlives a test, so each one sets or clears it before opening or loading.
 */
#include "config/debug_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

using test::TempDir;

// A pseudo-terminal stands in for the board's serial line; its slave side is "COM1:".
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The slave side can be opened only after both grantpt and unlockpt. On failure the name stays
    // empty and the test is marked as failed.
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    slave_name_ = ptsname(master_);
  }
  ~PseudoTerminal() {
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slave_name() const { return slave_name_; }
  // The slave's line settings, as seen from the master side.
  termios Attributes() const {
    termios attributes{};
    EXPECT_EQ(tcgetattr(master_, &attributes), 0);
    return attributes;
  }

 private:
  int master_ = -1;
  std::string slave_name_;
};

TEST(DebugPortTest, SetsUpTheLine) {
  PseudoTerminal terminal;
  setenv("PROFIBUSDRV_COM1", terminal.slave_name().c_str(), 1);
  EXPECT_NE(OpenDebugPort(), 0);
  termios t = terminal.Attributes();
  EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B9600));
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_NE(t.c_iflag & INPCK, 0u);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_cc[VMIN], 0);  // reads return at once with what has arrived
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(DebugPortTest, OpenedUnshared) {
  PseudoTerminal terminal;
  setenv("PROFIBUSDRV_COM1", terminal.slave_name().c_str(), 1);
  ASSERT_NE(OpenDebugPort(), 0);
  // Opening without blocking keeps the test from waiting on the line. An unprivileged process is
  // refused here; a privileged one gets through, and the exclusive flag is then queried instead.
  int second = open(terminal.slave_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (second < 0) {
    EXPECT_EQ(errno, EBUSY);  // refused for everyone but a privileged process
    return;
  }
  int exclusive = 0;
  EXPECT_EQ(ioctl(second, TIOCGEXCL, &exclusive), 0);
  EXPECT_NE(exclusive, 0);
  close(second);
}

TEST(DebugPortTest, NoDeviceGivesZero) {
  TempDir dir;
  const std::string absent = dir.File("ttyS9");
  const struct {
    const char* name;
    const char* device;  // nullptr: variable unset
  } cases[] = {
      {"unset", nullptr},
      {"empty", ""},
      {"not a terminal", "/dev/null"},
      {"absent", absent.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.device == nullptr)
      unsetenv("PROFIBUSDRV_COM1");
    else
      setenv("PROFIBUSDRV_COM1", c.device, 1);
    EXPECT_EQ(OpenDebugPort(), 0);
  }
  EXPECT_NE(access(absent.c_str(), F_OK), 0);  // an absent device is never created
}

class DebugWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(0);
    PlatformSetConfigDirectory(dir_.path().c_str());
    // The descriptor points at host_, so both are members and live as long as the test that loads
    // with them.
    descriptor_.first_station = 1;
    descriptor_.last_station = 4;
    descriptor_.host_status = &host_;
  }
  // Writes a file with one slave and the given debug value, then loads it, so tests differ just in
  // that value and in the device.
  int32_t Init(int32_t debug) {
    dir_.Write("ProfibusDrv.ini", "[CONFIG]\nSlaveNum=1\ndebug=" + std::to_string(debug) +
                                      "\n[SLAVE1]\nSlave_Type=0\nCC_No=1\nStartPort_No=1\n");
    return InitIODB(&descriptor_);
  }

  TempDir dir_;
  HostStatusBlock host_{};
  IodbDescriptor descriptor_{};
};

TEST_F(DebugWordTest, BecomesTheOutcomeOfOpeningThePort) {
  PseudoTerminal terminal;
  setenv("PROFIBUSDRV_COM1", terminal.slave_name().c_str(), 1);
  EXPECT_EQ(Init(5), 0);
  EXPECT_NE(Db().DebugWord.get(), 0);
}

TEST_F(DebugWordTest, WithoutTheDeviceIsZeroAndTheLoadGoesOn) {
  unsetenv("PROFIBUSDRV_COM1");
  // A nonzero value asks for the port, negative ones included. The failed opening replaces -1 with
  // 0, and the station count of 1 shows that the slave section was still read.
  EXPECT_EQ(Init(-1), 0);
  EXPECT_EQ(Db().DebugWord.get(), 0);
  EXPECT_EQ(Db().CcStationCount.get(), 1);
}

TEST_F(DebugWordTest, ZeroLeavesThePortClosed) {
  PseudoTerminal terminal;
  setenv("PROFIBUSDRV_COM1", terminal.slave_name().c_str(), 1);
  EXPECT_EQ(Init(0), 0);
  EXPECT_EQ(Db().DebugWord.get(), 0);
  // Not opened: the line is still free for anyone.
  int other = open(terminal.slave_name().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  // Starts at 1, so the 0 expected below must have been written by the query.
  int exclusive = 1;
  EXPECT_EQ(ioctl(other, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0);
  close(other);
}

}  // namespace
}  // namespace pb
