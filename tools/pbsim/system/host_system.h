// What pbsim takes from the operating system, one implementation per
// platform: system/posix/host_system.cpp (dlopen) and system/win32/host_system.cpp
// (LoadLibraryW). Paths are the tool's 8-bit text as the command line gives it.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

namespace pbsim {

// Loads the driver library. nullptr, with the system's reason in error, when
// it cannot be loaded. The library is never unloaded: its threads never end.
void* OpenLibrary(const std::string& path, std::string& error);
// The address of an exported name, or nullptr.
void* FindSymbol(void* library, const char* name);

// Makes a new, empty directory of the tool's own under base; empty when
// none could be made.
std::string MakeTemporaryDirectory(const std::string& base);

// Whether standard output is a terminal (the live view draws only there),
// and standard error (the progress line).
bool StdoutIsTerminal();
bool StderrIsTerminal();
// The stream whose terminal the live view draws on: stdout when it is a
// terminal, else stderr when that is one, else nullptr.
std::FILE* TerminalStream();

// A reader of stdout that goes away (pbsim | head) makes writes fail rather
// than end the process, so that the exit code is the run's however long its
// report is (no SIGPIPE; Windows has none).
void KeepRunningWithoutReader();

// From now on Ctrl-C sets flag; a second Ctrl-C ends the process at once.
void CatchInterrupt(std::atomic<bool>& flag);

}  // namespace pbsim
