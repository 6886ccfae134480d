// The driver library as a host loads it: dlopen of libProfibusDrv.so and
// dlsym of every export and off-target hook, nothing linked in.
#pragma once

#include <cstdint>
#include <string>

#include "api/ProfibusDrv.h"

namespace pbsim {

struct Driver {
  void* handle = nullptr;

  int32_t (*InitIODB)(void*) = nullptr;
  void (*ReInitIODB)() = nullptr;
  uint16_t (*GetAiAD)(uint16_t, uint16_t*) = nullptr;
  uint16_t (*GetDiAD)(uint16_t, int32_t*) = nullptr;
  uint16_t (*SetAoAD)(uint16_t, const uint16_t*) = nullptr;
  uint16_t (*SetDoAD)(uint16_t, const int32_t*) = nullptr;
  uint16_t (*GetAiFloat)() = nullptr;
  uint16_t (*SetAoFloat)() = nullptr;
  void (*GetSoe)() = nullptr;
  uint16_t (*SetPlNo)() = nullptr;
  uint16_t (*IOStationCheck)(uint16_t, uint8_t*) = nullptr;
  uint16_t (*SinglePlateRequest)(uint16_t, uint16_t, uint8_t*) = nullptr;
  uint16_t (*GetPlInfo)(uint8_t*) = nullptr;
  int32_t (*CheckMain)() = nullptr;
  uint16_t (*SwitchToXXXX)(uint8_t) = nullptr;
  void (*WatchDog344)() = nullptr;
  void (*TurnConfiglampOn)() = nullptr;
  void (*TurnConfiglampOff)() = nullptr;
  void (*PlatformUsePortDevice)(const PlatformPortDevice*) = nullptr;
  void (*PlatformUseVirtualTime)(uint32_t) = nullptr;
  void (*PlatformAdvance)(uint32_t) = nullptr;
  uint32_t (*PlatformTickCount)() = nullptr;
  void (*PlatformSetConfigDirectory)(const char*) = nullptr;

  // False with a message when the library cannot be loaded or lacks a name.
  // The library stays loaded for the life of the process: its threads never end.
  bool Load(const std::string& path, std::string& error);
};

}  // namespace pbsim
