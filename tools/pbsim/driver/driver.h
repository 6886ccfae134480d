// The driver library as a host loads it: the system's loader (dlopen of
// libProfibusDrv.so, LoadLibraryW of ProfibusDrv.dll) and every export and
// off-target hook by name, nothing linked in.
#pragma once

#include <cstdint>
#include <string>

#include "api/ProfibusDrv.h"

namespace pbsim {

struct Driver {
  void* handle = nullptr;

  int32_t (PROFIBUSDRV_CALL *InitIODB)(void*) = nullptr;
  void (PROFIBUSDRV_CALL *ReInitIODB)() = nullptr;
  uint16_t (PROFIBUSDRV_CALL *GetAiAD)(uint16_t, uint16_t*) = nullptr;
  uint16_t (PROFIBUSDRV_CALL *GetDiAD)(uint16_t, int32_t*) = nullptr;
  uint16_t (PROFIBUSDRV_CALL *SetAoAD)(uint16_t, const uint16_t*) = nullptr;
  uint16_t (PROFIBUSDRV_CALL *SetDoAD)(uint16_t, const int32_t*) = nullptr;
  uint16_t (PROFIBUSDRV_CALL *GetAiFloat)() = nullptr;
  uint16_t (PROFIBUSDRV_CALL *SetAoFloat)() = nullptr;
  void (PROFIBUSDRV_CALL *GetSoe)() = nullptr;
  uint16_t (PROFIBUSDRV_CALL *SetPlNo)() = nullptr;
  uint16_t (PROFIBUSDRV_CALL *IOStationCheck)(uint16_t, uint8_t*) = nullptr;
  uint16_t (PROFIBUSDRV_CALL *SinglePlateRequest)(uint16_t, uint16_t, uint8_t*) = nullptr;
  uint16_t (PROFIBUSDRV_CALL *GetPlInfo)(uint8_t*) = nullptr;
  int32_t (PROFIBUSDRV_CALL *CheckMain)() = nullptr;
  uint16_t (PROFIBUSDRV_CALL *SwitchToXXXX)(uint8_t) = nullptr;
  void (PROFIBUSDRV_CALL *WatchDog344)() = nullptr;
  void (PROFIBUSDRV_CALL *TurnConfiglampOn)() = nullptr;
  void (PROFIBUSDRV_CALL *TurnConfiglampOff)() = nullptr;
  void (PROFIBUSDRV_CALL *PlatformUsePortDevice)(const PlatformPortDevice*) = nullptr;
  void (PROFIBUSDRV_CALL *PlatformUseVirtualTime)(uint32_t) = nullptr;
  void (PROFIBUSDRV_CALL *PlatformAdvance)(uint32_t) = nullptr;
  uint32_t (PROFIBUSDRV_CALL *PlatformTickCount)() = nullptr;
  void (PROFIBUSDRV_CALL *PlatformSetConfigDirectory)(const char*) = nullptr;
  void (PROFIBUSDRV_CALL *PlatformWatchTicks)(PlatformTickMoved, void*) = nullptr;
  // Optional: a library without them (one older than interleaving) cannot
  // interleave, and runs without.
  uint32_t (PROFIBUSDRV_CALL *PlatformInterleave)(uint32_t, uint32_t, uint32_t) = nullptr;
  uint32_t (PROFIBUSDRV_CALL *PlatformLastSwitch)(uint32_t, PlatformSwitch*) = nullptr;

  // False for a library without virtual time (the board's build): its
  // PlatformWatchTicks never calls back (api/ProfibusDrv.h).
  bool virtual_time = false;

  // False with a message when the library cannot be loaded or lacks a name.
  // The library stays loaded for the life of the process: its threads never end.
  bool Load(const std::string& path, std::string& error);
};

}  // namespace pbsim
