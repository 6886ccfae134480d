// Loads one DLL with LoadLibraryW, as a host does, and says what came of it:
// exit 0 when the outcome is the one asked for ("loads", or "fails" with
// the given system error), else 1.
//   load_library <dll> loads
//   load_library <dll> fails <error>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string name = argv[1];
  const std::wstring wide(name.begin(), name.end());
  HMODULE module = LoadLibraryW(wide.c_str());
  const DWORD error = module == nullptr ? GetLastError() : 0;
  std::printf("%s: %s (error %lu)\n", argv[1], module != nullptr ? "loaded" : "not loaded", error);
  if (std::strcmp(argv[2], "loads") == 0) return module != nullptr ? 0 : 1;
  if (argc < 4) return 2;
  return module == nullptr && error == std::strtoul(argv[3], nullptr, 10) ? 0 : 1;
}
