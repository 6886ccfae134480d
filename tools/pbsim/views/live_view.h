// The live status screen of a run in real time. It draws on the terminal's
// alternate screen from the top left on every frame, so nothing of it reaches
// the scrollback, and fits the window: the header (time, masks, bits,
// stations) always shows; the active faults and the last events follow; the
// points take the rows left, a page at a time, pages turning every few
// seconds. Values that changed in the last two seconds are shown in reverse.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tools/pbsim/host/run.h"

namespace pbsim {

struct LivePlates {
  int station = 0;                  // station number
  std::array<uint8_t, 32> check{};  // IOStationCheck buffer: type and status per plate index
  uint16_t result = 0;
};

struct LiveStation {
  StationReport report;  // state, requests, cycle times
  int identity = 0;      // StationId as the driver reports it
  int failures = 0;      // failed requests in a row, as the driver counts them
  std::string cause;     // of the last failure
};

struct LiveState {
  std::string plant;
  uint32_t t_ms = 0;
  uint32_t duration_ms = 0;
  bool card_running = false;
  bool board_main = true;
  std::vector<LiveStation> stations;
  std::vector<PlateStationReport> plate_stations;
  std::vector<LivePlates> plates;
  HostStatusSnapshot status;
  std::vector<std::string> active_faults;
  std::vector<TimelineEvent> last_events;  // oldest first, at most live_events_max
  std::vector<PointRow> points;
};

inline constexpr std::size_t live_events_max = 200;

struct TerminalSize {
  int rows = 24;
  int columns = 80;
};
// The size of the window that stream (stdout or stderr) draws in, 24 x 80
// when it is not a terminal (system/<platform>/host_system.cpp).
TerminalSize TerminalSizeOf(std::FILE* stream);

class LiveView {
 public:
  static std::string Enter();  // to the alternate screen, cursor hidden
  static std::string Leave();  // back to the normal screen, cursor shown

  // One frame: at most size.rows lines of at most size.columns characters.
  std::string Render(const LiveState& state, TerminalSize size);

 private:
  struct Value {
    int64_t value = 0;
    uint32_t changed_ms = 0;
    bool ever_changed = false;
  };
  std::string PointLine(const PointRow& row, uint32_t t_ms);

  std::map<std::string, std::vector<Value>> values_;  // by plate, source and kind
};

}  // namespace pbsim
