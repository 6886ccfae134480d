// A process that may not use the ports (ioperm refused) gets the results of
// an absent bus, and the refusal is told once: on standard error and on the
// debug serial port, however many threads are refused.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "platform/platform.h"
#include "tests/config/support/temp_dir.h"
#include "tests/support/child_process.h"

namespace pb {
namespace {

using namespace std::chrono_literals;

// This process gives up the right to ask for ports, so that ioperm is
// refused here even where the tests run as root.
void GiveUpPortRights() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return;  // no capabilities to give up
  for (auto& d : data) {
    d.effective &= ~(1u << CAP_SYS_RAWIO);
    d.permitted &= ~(1u << CAP_SYS_RAWIO);
  }
  syscall(SYS_capset, &header, data);
}

std::string ReadAll(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

int Count(const std::string& text, const std::string& part) {
  int count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(PortRefusalTest, ToldOnceOnStandardErrorAndTheDebugPortWithTheResultsOfAnAbsentBus) {
  const std::string bytes = test::RunInChildProcess([] {
    GiveUpPortRights();
    test::TempDir dir;
    // Standard error into a file; the debug port is a pseudo-terminal.
    const std::string errors = dir.File("stderr");
    const int error_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(error_fd, STDERR_FILENO);
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) return std::string("no terminal");
    setenv("PROFIBUSDRV_COM1", ptsname(terminal), 1);
    fcntl(terminal, F_SETFL, fcntl(terminal, F_GETFL) | O_NONBLOCK);

    dir.Write("ProfibusDrv.ini", "[CONFIG]\nSlaveNum=0\ndebug=1\n");
    PlatformSetConfigDirectory(dir.path().c_str());
    PlatformUsePortDevice(nullptr);
    HostStatusBlock host{};
    IodbDescriptor descriptor{};
    descriptor.first_station = 1;
    descriptor.last_station = 4;
    descriptor.host_status = &host;
    std::string outcome = "init " + std::to_string(InitIODB(&descriptor));  // the card thread is refused
    // Host threads are refused too; an absent bus answers: the board reads as main.
    std::vector<std::thread> hosts;
    std::vector<int32_t> main(3, -1);
    for (int i = 0; i < 3; ++i) hosts.emplace_back([&main, i] { main[i] = CheckMain(); });
    for (auto& t : hosts) t.join();
    for (int m : main) outcome += " main " + std::to_string(m);
    outcome += " port " + std::to_string(platform::PortIn(0x220));

    std::this_thread::sleep_for(300ms);  // the card thread's refusals too
    const std::string on_line = ReadAll(terminal);
    fsync(error_fd);
    const int in = open(errors.c_str(), O_RDONLY);
    const std::string on_stderr = ReadAll(in);
    return outcome + "\n--stderr\n" + on_stderr + "--line\n" + on_line;
  });
  SCOPED_TRACE(bytes);
  EXPECT_EQ(bytes.substr(0, bytes.find('\n')), "init 0 main 1 main 1 main 1 port 255");
  const std::string stderr_part = bytes.substr(bytes.find("--stderr\n"), bytes.find("--line\n") - bytes.find("--stderr\n"));
  const std::string line_part = bytes.substr(bytes.find("--line\n"));
  const std::string told = "ProfibusDrv: ioperm refused ports 0x220 to 0x243 (";
  EXPECT_EQ(Count(stderr_part, told), 1);
  EXPECT_EQ(Count(line_part, told), 1);
  EXPECT_NE(stderr_part.find("the card and the board ports act as absent"), std::string::npos);
  EXPECT_NE(line_part.find("\r\n"), std::string::npos);
}

}  // namespace
}  // namespace pb
