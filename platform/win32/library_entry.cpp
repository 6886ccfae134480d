// The DLL's entry point. At DLL_PROCESS_ATTACH the library records the
// directory of the process's executable, where ProfibusDrv.ini lives; every
// reason is answered with success.
#include "config/config_directory.h"
#include "platform/win32/windows_api.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) pb::CaptureConfigDirectory();
  return TRUE;
}
