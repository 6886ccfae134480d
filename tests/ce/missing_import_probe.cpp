// A DLL that imports from COREDLL.dll one call the board has (in the list of
// COREDLL's exports) but the board DLL does not use, so that the test shim
// lacks it: its load must fail, as the board DLL's would with a call
// missing, although nothing calls it while the DLL loads.
using BOOL = int;
extern "C" __declspec(dllimport) void* __cdecl GetProcAddressW(void* module, const wchar_t* name);

extern "C" BOOL __cdecl ProbeMain(void* module, unsigned long reason, void*) {
  if (reason == 0x5A5A) return GetProcAddressW(module, L"ProbeMain") != nullptr;  // never so
  return 1;
}
