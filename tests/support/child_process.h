// Runs part of a test in a process of its own, so that it starts from a
// library just loaded (the driver's state and threads last as long as the
// process). The part returns bytes, which come back to the calling test.
//
// POSIX: a fork. Windows: the test program once more, limited to the calling
// test by --gtest_filter; there the n-th call of the test runs its part, the
// calls before it return nothing at once, and the bytes come back in a file.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include "platform/win32/windows_api.h"
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace pb::test {

inline std::string RunInChildProcess(const std::function<std::string()>& part) {
#if defined(_WIN32)
  static int calls = 0;
  const int call = ++calls;
  if (const char* wanted = std::getenv("PB_TEST_CHILD_CALL")) {
    if (std::atoi(wanted) != call) return std::string();
    const std::string bytes = part();
    if (FILE* out = std::fopen(std::getenv("PB_TEST_CHILD_OUT"), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), out);
      std::fclose(out);
    }
    std::fflush(stdout);
    ExitProcess(0);  // the library's threads never end: nothing is torn down
  }
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return std::string();
  wchar_t temp_dir[MAX_PATH];
  wchar_t out_file[MAX_PATH];
  if (GetTempPathW(MAX_PATH, temp_dir) == 0 || GetTempFileNameW(temp_dir, L"pbc", 0, out_file) == 0)
    return std::string();
  char out_name[MAX_PATH];
  WideCharToMultiByte(CP_ACP, 0, out_file, -1, out_name, MAX_PATH, nullptr, nullptr);
  SetEnvironmentVariableA("PB_TEST_CHILD_CALL", std::to_string(call).c_str());
  SetEnvironmentVariableA("PB_TEST_CHILD_OUT", out_name);
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                         std::wstring(filter.begin(), filter.end());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const BOOL started =
      CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process);
  SetEnvironmentVariableA("PB_TEST_CHILD_CALL", nullptr);
  SetEnvironmentVariableA("PB_TEST_CHILD_OUT", nullptr);
  std::string bytes;
  if (started) {
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    if (FILE* in = std::fopen(out_name, "rb")) {
      char buffer[65536];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, n);
      std::fclose(in);
    }
  }
  DeleteFileW(out_file);
  return bytes;
#else
  int fds[2];
  if (pipe(fds) != 0) return std::string();
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    const std::string bytes = part();
    const char* at = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = write(fds[1], at, left);
      if (n <= 0) break;
      at += n;
      left -= static_cast<std::size_t>(n);
    }
    _exit(left == 0 ? 0 : 1);
  }
  close(fds[1]);
  std::string bytes;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return bytes;
#endif
}

}  // namespace pb::test
