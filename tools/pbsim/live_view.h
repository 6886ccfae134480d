// The live status table of a run in real time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/pbsim/run.h"

namespace pbsim {

struct LivePlates {
  int station = 0;                  // station number
  std::array<uint8_t, 32> check{};  // IOStationCheck buffer: type and status per plate index
  uint16_t result = 0;
};

struct LiveState {
  std::string plant;
  uint32_t t_ms = 0;
  uint32_t duration_ms = 0;
  bool card_running = false;
  bool board_main = true;
  std::vector<StationReport> stations;  // state, requests, last cycle time
  std::vector<int> station_ids;         // StationId as the driver reports it
  std::vector<LivePlates> plates;
  HostStatusSnapshot status;
  std::vector<PointRow> points;
};

// The whole screen, starting with the ANSI sequence that clears it.
std::string RenderLive(const LiveState& state);

}  // namespace pbsim
