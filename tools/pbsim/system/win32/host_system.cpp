// pbsim on Windows: LoadLibraryW and GetProcAddress (a plain name such as
// ProfibusDrv.dll is looked for beside pbsim.exe first), directories made
// with CreateDirectoryW.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <io.h>

#include <cstdio>
#include <string>

#include "tools/pbsim/system/host_system.h"
#include "tools/pbsim/views/live_view.h"

namespace pbsim {

namespace {

std::wstring Wide(const std::string& text) {
  int chars = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (chars <= 0) return std::wstring();
  std::wstring wide(static_cast<std::size_t>(chars), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), chars);
  wide.resize(static_cast<std::size_t>(chars - 1));
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  int bytes = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, text.data(), bytes, nullptr, nullptr);
  text.resize(static_cast<std::size_t>(bytes - 1));
  return text;
}

std::string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = length > 0 ? Narrow(std::wstring(text, length)) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message;
}

std::atomic<bool>* interrupt_flag = nullptr;

// Runs on a thread of the console's own: the first Ctrl-C only sets the
// flag, a second one is left to the default handler, which ends the process.
BOOL WINAPI OnControl(DWORD event) {
  if (event != CTRL_C_EVENT) return FALSE;
  if (interrupt_flag->exchange(true, std::memory_order_relaxed)) return FALSE;
  return TRUE;
}

}  // namespace

void* OpenLibrary(const std::string& path, std::string& error) {
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  if (module == nullptr) error = SystemMessage(GetLastError());
  return reinterpret_cast<void*>(module);
}

void* FindSymbol(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

std::string MakeTemporaryDirectory(const std::string& base) {
  std::wstring wide_base = Wide(base);
  while (!wide_base.empty() && (wide_base.back() == L'\\' || wide_base.back() == L'/')) wide_base.pop_back();
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    wchar_t name[64];
    std::swprintf(name, sizeof name / sizeof name[0], L"\\pbsim-%lu-%u", GetCurrentProcessId(), attempt);
    std::wstring path = wide_base + name;
    if (CreateDirectoryW(path.c_str(), nullptr)) return Narrow(path);
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  return std::string();
}

bool StdoutIsTerminal() { return _isatty(_fileno(stdout)) != 0; }
bool StderrIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::FILE* TerminalStream() { return StdoutIsTerminal() ? stdout : StderrIsTerminal() ? stderr : nullptr; }

// A write to a pipe whose reader has gone fails there; nothing ends the process.
void KeepRunningWithoutReader() {}

TerminalSize TerminalSizeOf(std::FILE* stream) {
  TerminalSize size;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE), &info)) {
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    if (rows > 0 && columns > 0) {
      size.rows = rows;
      size.columns = columns;
    }
  }
  return size;
}

void CatchInterrupt(std::atomic<bool>& flag) {
  interrupt_flag = &flag;
  SetConsoleCtrlHandler(OnControl, TRUE);
}

}  // namespace pbsim
