/*
 * Opens the driver library and fills the table of function pointers through which the host calls
 * it. Load gathers the absent required names into one message, takes the two optional hooks as a
 * pair, and last lets the library show by a callback whether it has virtual time.
 */
#include "tools/pbsim/driver/driver.h"

#include "tools/pbsim/system/host_system.h"

namespace pbsim {

namespace {

template <typename F>
bool Resolve(void* handle, const char* name, F& function, std::string& missing) {
  void* symbol = FindSymbol(handle, name);
  if (symbol == nullptr) {
    // The first absent name goes in bare and later ones after a comma: "GetSoe, SetPlNo".
    missing += missing.empty() ? name : std::string(", ") + name;
    return false;
  }
  function = reinterpret_cast<F>(symbol);
  return true;
}

}  // namespace

bool Driver::Load(const std::string& path, std::string& error) {
  std::string why;
  handle = OpenLibrary(path, why);
  if (handle == nullptr) {
    error = "cannot load the driver library " + path + ": " + why;
    return false;
  }
  std::string missing;
// One token gives both the looked-up string and the member it fills, so the two cannot differ. The
// result is dropped because the missing list carries the failures.
#define PBSIM_RESOLVE(name) Resolve(handle, #name, name, missing)
  PBSIM_RESOLVE(InitIODB);
  PBSIM_RESOLVE(ReInitIODB);
  PBSIM_RESOLVE(GetAiAD);
  PBSIM_RESOLVE(GetDiAD);
  PBSIM_RESOLVE(SetAoAD);
  PBSIM_RESOLVE(SetDoAD);
  PBSIM_RESOLVE(GetAiFloat);
  PBSIM_RESOLVE(SetAoFloat);
  PBSIM_RESOLVE(GetSoe);
  PBSIM_RESOLVE(SetPlNo);
  PBSIM_RESOLVE(IOStationCheck);
  PBSIM_RESOLVE(SinglePlateRequest);
  PBSIM_RESOLVE(GetPlInfo);
  PBSIM_RESOLVE(CheckMain);
  PBSIM_RESOLVE(SwitchToXXXX);
  PBSIM_RESOLVE(WatchDog344);
  PBSIM_RESOLVE(TurnConfiglampOn);
  PBSIM_RESOLVE(TurnConfiglampOff);
  PBSIM_RESOLVE(PlatformUsePortDevice);
  PBSIM_RESOLVE(PlatformUseVirtualTime);
  PBSIM_RESOLVE(PlatformAdvance);
  PBSIM_RESOLVE(PlatformTickCount);
  PBSIM_RESOLVE(PlatformSetConfigDirectory);
  PBSIM_RESOLVE(PlatformWatchTicks);
#undef PBSIM_RESOLVE
  // The handle and the members already found stay set on this failure, so only the return value
  // tells whether the driver is usable.
  if (!missing.empty()) {
    error = "the driver library " + path + " does not export " + missing;
    return false;
  }
  // Optional hooks: absent, the feature is not there.
  PlatformInterleave = reinterpret_cast<decltype(PlatformInterleave)>(FindSymbol(handle, "PlatformInterleave"));
  PlatformLastSwitch = reinterpret_cast<decltype(PlatformLastSwitch)>(FindSymbol(handle, "PlatformLastSwitch"));
  // One hook without the other counts as neither, so a test of either pointer answers for both.
  if (PlatformInterleave == nullptr || PlatformLastSwitch == nullptr) PlatformInterleave = nullptr, PlatformLastSwitch = nullptr;
  // A build with virtual time calls a new watch at once.
  PlatformWatchTicks([](void* flag, uint32_t) { *static_cast<bool*>(flag) = true; }, &virtual_time);
  // The watch holds the address of virtual_time, so it is taken back before Load returns.
  PlatformWatchTicks(nullptr, nullptr);
  return true;
}

}  // namespace pbsim
