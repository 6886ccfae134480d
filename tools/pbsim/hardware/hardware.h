// The simulated hardware of a plant: the master card with its bus slaves and
// the controller board, behind one port device for the driver.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/cc_station.h"
#include "sim/master_card.h"
#include "sim/plate_slave.h"
#include "sim/port_bus.h"
#include "tools/pbsim/plant/plant_check.h"

namespace pbsim {

// A simulated output as the hardware last received it.
struct OutputState {
  int64_t value = 0;
  std::optional<uint32_t> changed_tick;
};

// A trace holds at most this many port accesses (about 12 bytes each).
inline constexpr std::size_t trace_accesses_max = 5'000'000;

// Writes the port accesses the card recorded to file, one per line after a
// header line that begins with title: tick (ms), port, value, R or W.
bool WritePortTrace(pb::sim::MasterCard& card, const char* title, const std::string& file, std::string& error);

class Hardware {
 public:
  // record_port_accesses: the card keeps a record of its port accesses (a
  // trace). one_thread: every port access and every call of the tool comes
  // from one thread, as in virtual time, so port accesses need no lock.
  // watch_ticks (the driver's PlatformWatchTicks), with one_thread: the card
  // is told each move of the virtual tick instead of reading it at every access.
  using WatchTicks = void(PROFIBUSDRV_CALL*)(PlatformTickMoved moved, void* context);
  Hardware(const CheckedPlant& plant, pb::sim::TickSource tick, bool record_port_accesses, bool one_thread = false,
           WatchTicks watch_ticks = nullptr);
  ~Hardware();
  Hardware(const Hardware&) = delete;
  Hardware& operator=(const Hardware&) = delete;

  PlatformPortDevice Device();
  pb::sim::MasterCard& Card() { return *card_; }
  pb::sim::Board& Board() { return *board_; }

  // Indexed like CheckedPlant::slaves; nullptr for a slave that is not on the bus.
  pb::sim::PlateSlaveModel* PlateSlave(int slave) const { return plate_slaves_[static_cast<std::size_t>(slave)].get(); }
  pb::sim::CcStationModel* Station(int slave) const { return stations_[static_cast<std::size_t>(slave)].get(); }

  void SetInput(const PointTarget& target, PointKind kind, int index, int64_t value);
  std::optional<OutputState> Output(const PointTarget& target, PointKind kind, int index) const;

 private:
  static void PROFIBUSDRV_CALL TickMoved(void* self, uint32_t tick);
  // A port access past the card's common path (MasterCard::TryRead, TryWrite).
  uint8_t Read(uint16_t port);
  void Write(uint16_t port, uint8_t value);

  WatchTicks watch_ticks_ = nullptr;  // while this is the watch
  bool one_thread_ = false;
  std::unique_ptr<pb::sim::MasterCard> card_;
  std::unique_ptr<pb::sim::Board> board_;
  pb::sim::PortBus bus_;
  std::vector<std::unique_ptr<pb::sim::PlateSlaveModel>> plate_slaves_;
  std::vector<std::unique_ptr<pb::sim::CcStationModel>> stations_;
};

// The station's plates as its configuration block describes them, offsets
// laid out in plate order where the plant gives none.
std::vector<pb::sim::CcPlate> StationPlates(const PlantStation& station);

}  // namespace pbsim
