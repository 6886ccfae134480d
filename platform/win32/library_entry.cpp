// The DLL's entry point. At DLL_PROCESS_ATTACH the library records the
// directory of the process's executable, where ProfibusDrv.ini lives; every
// reason is answered with success.
//
// On the board this is the DLL's entry itself, with no C runtime before it.
// Windows CE calls it, __cdecl like every call there, with the module handle
// (its base address), the reason (DLL_PROCESS_ATTACH when a process loads
// the library, DLL_THREAD_ATTACH and DLL_THREAD_DETACH for the process's
// threads, DLL_PROCESS_DETACH when it is unloaded or the process ends) and a
// reserved pointer. It runs under the loader's lock: it may call simple
// kernel services (the module name, the code page conversion), never load
// or free a library, start a thread and wait for it, or wait for anything
// another thread holds. The library's static data need no constructor, so
// there is nothing else to run. Thread notifications are turned off: the
// library keeps nothing per thread. At DLL_PROCESS_DETACH nothing is done:
// the library's threads cannot be stopped (there is no shutdown path), so a
// host never unloads the library once InitIODB has run (docs/windows-ce.md).
#include "config/config_directory.h"
#include "platform/win32/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
#if defined(PB_WINDOWS_CE)
    ::DisableThreadLibraryCalls(static_cast<HMODULE>(module));
#else
    // The desktop build's runtime keeps thread-local storage for the thread
    // library and wants the thread notifications.
    (void)module;
#endif
    pb::CaptureConfigDirectory();
  }
  return TRUE;
}
