// coredll.dll for the tests of the board build, never shipped: a desktop DLL
// that wine loads where the board has COREDLL.dll. It exports exactly the
// calls of platform/win32/ce/coredll.def (coredll_shim.def is made from it),
// __cdecl and under their plain names as CE exports them, each done with the
// desktop call.
//
// A call that a DLL imports from COREDLL and the shim lacks makes the load
// fail, as on a board whose COREDLL lacks it: wine itself would bind the
// name to a stub that aborts only when called, so the shim's entry point
// looks at the import tables of the modules loaded with it and refuses the
// load (the loader then fails it with ERROR_DLL_INIT_FAILED), naming the call.
//
// The CE forms are kept: EventModify stands for SetEvent, ResetEvent and
// PulseEvent, and a thread's start routine is __cdecl, so CreateThread
// starts it through a __stdcall trampoline of its own.
#include <cstdio>
#include <cstring>
#include <new>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <psapi.h>

namespace {

using CeThreadRoutine = DWORD(__cdecl*)(LPVOID parameter);

struct CeThreadStart {
  CeThreadRoutine routine;
  LPVOID parameter;
};

DWORD WINAPI CeThreadTrampoline(LPVOID start) {
  CeThreadStart copy = *static_cast<CeThreadStart*>(start);
  delete static_cast<CeThreadStart*>(start);
  return copy.routine(copy.parameter);
}

// The second argument of EventModify.
constexpr DWORD event_pulse = 1;
constexpr DWORD event_reset = 2;
constexpr DWORD event_set = 3;

// The PE image of a loaded module, by its base.
template <typename T>
const T* At(HMODULE module, DWORD rva) {
  return reinterpret_cast<const T*>(reinterpret_cast<const BYTE*>(module) + rva);
}
const IMAGE_DATA_DIRECTORY& Directory(HMODULE module, int entry) {
  const auto* dos = At<IMAGE_DOS_HEADER>(module, 0);
  return At<IMAGE_NT_HEADERS32>(module, static_cast<DWORD>(dos->e_lfanew))->OptionalHeader.DataDirectory[entry];
}

bool Exports(HMODULE self, const char* name) {
  const IMAGE_DATA_DIRECTORY& entry = Directory(self, IMAGE_DIRECTORY_ENTRY_EXPORT);
  if (entry.Size == 0) return false;
  const auto* exports = At<IMAGE_EXPORT_DIRECTORY>(self, entry.VirtualAddress);
  const DWORD* names = At<DWORD>(self, exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    if (std::strcmp(At<char>(self, names[i]), name) == 0) return true;
  return false;
}

void Complain(const char* module, const char* call) {
  char text[512];
  const int length = std::snprintf(text, sizeof text,
                                   "coredll.dll (the board's COREDLL for tests): %s imports %s, which it lacks\n",
                                   module, call);
  DWORD written = 0;
  if (length > 0) WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
}

// True when every call each loaded module imports from COREDLL is exported here.
bool ImportsAllThere(HMODULE self) {
  HMODULE modules[256];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return false;
  bool all_there = true;
  for (DWORD m = 0; m < bytes / sizeof(HMODULE) && m < 256; ++m) {
    const HMODULE module = modules[m];
    const IMAGE_DATA_DIRECTORY& entry = Directory(module, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (entry.Size == 0) continue;
    char module_name[MAX_PATH] = "?";
    GetModuleFileNameA(module, module_name, sizeof module_name);
    for (const auto* import = At<IMAGE_IMPORT_DESCRIPTOR>(module, entry.VirtualAddress); import->Name != 0; ++import) {
      if (_stricmp(At<char>(module, import->Name), "coredll.dll") != 0) continue;
      const DWORD thunks = import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk;
      for (const auto* thunk = At<IMAGE_THUNK_DATA32>(module, thunks); thunk->u1.AddressOfData != 0; ++thunk) {
        if (IMAGE_SNAP_BY_ORDINAL32(thunk->u1.Ordinal)) {  // CE's COREDLL numbers differ from the shim's
          Complain(module_name, "a call by ordinal");
          all_there = false;
          continue;
        }
        const char* call = reinterpret_cast<const char*>(
            At<IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(thunk->u1.AddressOfData))->Name);
        if (!Exports(self, call)) {
          Complain(module_name, call);
          all_there = false;
        }
      }
    }
  }
  return all_there;
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  return reason != DLL_PROCESS_ATTACH || ImportsAllThere(self);
}

#define SHIM(type) extern "C" type __cdecl

SHIM(HANDLE) Shim_CreateThread(LPSECURITY_ATTRIBUTES security, DWORD stack_bytes, CeThreadRoutine routine,
                               LPVOID parameter, DWORD flags, LPDWORD thread_id) {
  auto* start = new (std::nothrow) CeThreadStart{routine, parameter};
  if (start == nullptr) return nullptr;
  HANDLE thread = CreateThread(security, stack_bytes, CeThreadTrampoline, start, flags, thread_id);
  if (thread == nullptr) delete start;
  return thread;
}

SHIM(DWORD) Shim_ResumeThread(HANDLE thread) { return ResumeThread(thread); }
SHIM(BOOL) Shim_TerminateThread(HANDLE thread, DWORD exit_code) { return TerminateThread(thread, exit_code); }
SHIM(BOOL) Shim_CloseHandle(HANDLE object) { return CloseHandle(object); }

SHIM(HANDLE) Shim_CreateEventW(LPSECURITY_ATTRIBUTES security, BOOL manual_reset, BOOL signalled, LPCWSTR name) {
  return CreateEventW(security, manual_reset, signalled, name);
}

SHIM(BOOL) Shim_EventModify(HANDLE event, DWORD function) {
  switch (function) {
    case event_pulse: return PulseEvent(event);
    case event_reset: return ResetEvent(event);
    case event_set: return SetEvent(event);
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
}

SHIM(DWORD) Shim_WaitForSingleObject(HANDLE object, DWORD timeout_ms) { return WaitForSingleObject(object, timeout_ms); }
SHIM(void) Shim_Sleep(DWORD ms) { Sleep(ms); }
SHIM(DWORD) Shim_GetTickCount() { return GetTickCount(); }
SHIM(BOOL) Shim_DisableThreadLibraryCalls(HMODULE module) { return DisableThreadLibraryCalls(module); }

SHIM(DWORD) Shim_GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD size) {
  return GetModuleFileNameW(module, name, size);
}
SHIM(int) Shim_WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR wide, int wide_chars, LPSTR text,
                                   int text_bytes, LPCSTR default_char, LPBOOL used_default) {
  return WideCharToMultiByte(code_page, flags, wide, wide_chars, text, text_bytes, default_char, used_default);
}
SHIM(int) Shim_MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR text, int text_bytes, LPWSTR wide,
                                   int wide_chars) {
  return MultiByteToWideChar(code_page, flags, text, text_bytes, wide, wide_chars);
}

SHIM(HANDLE) Shim_CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                              DWORD disposition, DWORD flags, HANDLE template_file) {
  return CreateFileW(name, access, share, security, disposition, flags, template_file);
}
SHIM(BOOL) Shim_SetCommMask(HANDLE port, DWORD mask) { return SetCommMask(port, mask); }
SHIM(BOOL) Shim_SetupComm(HANDLE port, DWORD receive_bytes, DWORD transmit_bytes) {
  return SetupComm(port, receive_bytes, transmit_bytes);
}
SHIM(BOOL) Shim_PurgeComm(HANDLE port, DWORD flags) { return PurgeComm(port, flags); }
SHIM(BOOL) Shim_GetCommState(HANDLE port, LPDCB settings) { return GetCommState(port, settings); }
SHIM(BOOL) Shim_SetCommState(HANDLE port, LPDCB settings) { return SetCommState(port, settings); }
SHIM(BOOL) Shim_GetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) { return GetCommTimeouts(port, timeouts); }
SHIM(BOOL) Shim_SetCommTimeouts(HANDLE port, LPCOMMTIMEOUTS timeouts) { return SetCommTimeouts(port, timeouts); }

// The C runtime's part of COREDLL, done by the desktop's.
SHIM(FILE*) Shim__wfopen(const wchar_t* name, const wchar_t* mode) { return _wfopen(name, mode); }
SHIM(int) Shim_fclose(FILE* file) { return fclose(file); }
SHIM(int) Shim_ferror(FILE* file) { return ferror(file); }
SHIM(int) Shim_fgetc(FILE* file) { return fgetc(file); }
SHIM(int) Shim_ungetc(int c, FILE* file) { return ungetc(c, file); }
SHIM(int) Shim_memcmp(const void* a, const void* b, size_t n) { return memcmp(a, b, n); }
SHIM(void*) Shim_memcpy(void* to, const void* from, size_t n) { return memcpy(to, from, n); }
SHIM(void*) Shim_memset(void* to, int value, size_t n) { return memset(to, value, n); }
SHIM(const char*) Shim_strchr(const char* text, int c) { return strchr(text, c); }
SHIM(const char*) Shim_strrchr(const char* text, int c) { return strrchr(text, c); }
SHIM(int) Shim_strcmp(const char* a, const char* b) { return strcmp(a, b); }
SHIM(int) Shim_strncmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
SHIM(size_t) Shim_strlen(const char* text) { return strlen(text); }
