// pbsim on POSIX systems: dlopen, mkdtemp, isatty, SIGINT.
#include <dlfcn.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

#include "tools/pbsim/system/host_system.h"
#include "tools/pbsim/views/live_view.h"

namespace pbsim {

namespace {

std::atomic<bool>* interrupt_flag = nullptr;

void OnInterrupt(int) {
  interrupt_flag->store(true, std::memory_order_relaxed);
  signal(SIGINT, SIG_DFL);
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "unknown error";
  }
  return handle;
}

void* FindSymbol(void* library, const char* name) { return dlsym(library, name); }

std::string MakeTemporaryDirectory(const std::string& base) {
  std::string pattern = base + "/pbsim-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return std::string();
  return pattern;
}

bool StdoutIsTerminal() { return isatty(STDOUT_FILENO) == 1; }
bool StderrIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::FILE* TerminalStream() { return StdoutIsTerminal() ? stdout : StderrIsTerminal() ? stderr : nullptr; }

void KeepRunningWithoutReader() { signal(SIGPIPE, SIG_IGN); }

TerminalSize TerminalSizeOf(std::FILE* stream) {
  TerminalSize size;
  winsize window{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &window) == 0 && window.ws_row > 0 && window.ws_col > 0) {
    size.rows = window.ws_row;
    size.columns = window.ws_col;
  }
  return size;
}

void CatchInterrupt(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

}  // namespace pbsim
