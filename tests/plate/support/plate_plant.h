// A plant of plate slaves behind the simulated master card, configured
// through a ProfibusDrv.ini of its own: what the end-to-end tests start the
// driver on. The slaves are attached at the offsets the INI gives them (the
// running sums of Read_Area and Write_Area, in section order).
//
// The driver's threads never end and keep using the card and the host
// record, so a plant is made once per test process and never destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/ProfibusDrv.h"
#include "config/support/temp_dir.h"
#include "sim/board.h"
#include "sim/master_card.h"
#include "sim/plate_slave.h"
#include "sim/port_bus.h"

namespace pb::test {

struct PlateSlaveSection {
  uint16_t station;  // "StartPort_No"
  uint16_t plate;    // "Plate_No"
  sim::PlateSlaveShape shape;
};

struct PlantOptions {
  uint16_t first_station = 1;
  uint16_t last_station = 4;
  int check_offline = 1;          // "CheckOffLine"
  uint32_t offline_delay_ms = 500;  // "OffLineDelay"
  sim::MasterCardOptions card = {};
};

inline std::string PlantIni(const std::vector<PlateSlaveSection>& sections, const PlantOptions& options) {
  std::string ini = "[CONFIG]\nSlaveNum=" + std::to_string(sections.size()) +
                    "\nCheckOffLine=" + std::to_string(options.check_offline) +
                    "\nOffLineDelay=" + std::to_string(options.offline_delay_ms) + "\n";
  for (size_t n = 0; n < sections.size(); ++n) {
    const PlateSlaveSection& s = sections[n];
    ini += "[SLAVE" + std::to_string(n + 1) + "]\nSlave_Type=1\nStartPort_No=" + std::to_string(s.station) +
           "\nPlate_No=" + std::to_string(s.plate) + "\nAI_Num=" + std::to_string(s.shape.ai_num) +
           "\nDI_Num=" + std::to_string(s.shape.di_num) + "\nAO_Num=" + std::to_string(s.shape.ao_num) +
           "\nDO_Num=" + std::to_string(s.shape.do_num) + "\nRead_Area=" + std::to_string(s.shape.read_area) +
           "\nWrite_Area=" + std::to_string(s.shape.write_area) + "\n";
  }
  return ini;
}

class PlatePlant {
 public:
  PlatePlant(std::vector<PlateSlaveSection> sections, PlantOptions options = {})
      : sections_(std::move(sections)), options_(options), card_(PlatformTickCount, options.card),
        board_(PlatformTickCount) {
    uint16_t input_sum = 0;
    uint16_t output_sum = 0;
    for (const PlateSlaveSection& s : sections_) {
      slaves_.push_back(std::make_unique<sim::PlateSlaveModel>(s.shape));
      const auto read = static_cast<uint16_t>(s.shape.read_area);
      const auto write = static_cast<uint16_t>(s.shape.write_area);
      if (!card_.Attach(*slaves_.back(), input_sum, read, output_sum, write)) ADD_FAILURE() << "attach";
      input_offsets_.push_back(input_sum);
      output_offsets_.push_back(output_sum);
      input_sum = static_cast<uint16_t>(input_sum + read);
      output_sum = static_cast<uint16_t>(output_sum + write);
    }
    bus_.MapCard(card_);
    bus_.MapBoard(board_);
    device_ = bus_.Device();
    // The host lets outputs through and has not been told of a station fault.
    host_.io_flags = outputs_allowed;
  }

  // Installs the ports and the INI, then starts the driver. Choose the clock first.
  int32_t Init() {
    TempDir dir;  // the configuration is read inside InitIODB, never again
    dir.Write("ProfibusDrv.ini", PlantIni(sections_, options_));
    PlatformSetConfigDirectory(dir.path().c_str());
    PlatformUsePortDevice(&device_);
    descriptor_.first_station = options_.first_station;
    descriptor_.last_station = options_.last_station;
    descriptor_.host_status = &host_;
    return InitIODB(&descriptor_);
  }

  static constexpr uint8_t outputs_allowed = 0x10;  // offset 19, set by the host

  sim::PlateSlaveModel& Slave(size_t n) { return *slaves_[n]; }
  uint16_t InputOffset(size_t n) const { return input_offsets_[n]; }
  uint16_t OutputOffset(size_t n) const { return output_offsets_[n]; }
  sim::MasterCard& Card() { return card_; }
  sim::Board& Board() { return board_; }
  HostStatusBlock& Host() { return host_; }

 private:
  std::vector<PlateSlaveSection> sections_;
  PlantOptions options_;
  sim::MasterCard card_;
  sim::Board board_;
  sim::PortBus bus_;
  PlatformPortDevice device_{};
  std::vector<std::unique_ptr<sim::PlateSlaveModel>> slaves_;
  std::vector<uint16_t> input_offsets_, output_offsets_;
  HostStatusBlock host_{};
  IodbDescriptor descriptor_{};
};

// PointAddress of point n of plate p under station s.
constexpr uint16_t Point(unsigned s, unsigned p, unsigned n) { return static_cast<uint16_t>(s << 12 | p << 8 | n); }

}  // namespace pb::test
