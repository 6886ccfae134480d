// A plant of CC stations (and plate slaves) behind the simulated master card,
// configured through a ProfibusDrv.ini of its own. Stations come first in the
// INI, so station k has its windows at 112 k; plate slaves follow.
//
// The driver's threads never end and keep using the card, the stations and
// the host record, so a plant is made once per test process and never
// destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/ProfibusDrv.h"
#include "config/support/temp_dir.h"
#include "iodb/limits.h"
#include "sim/board.h"
#include "sim/cc_station.h"
#include "sim/master_card.h"
#include "sim/plate_slave.h"
#include "sim/port_bus.h"

namespace pb::test {

struct StationSection {
  uint8_t cc_no;
  uint8_t start_port;  // "StartPort_No"
  uint16_t identity;
  std::vector<sim::CcPlate> plates;  // laid out by the plant
};

struct PlateSection {
  uint16_t station;  // "StartPort_No"
  uint16_t plate;    // "Plate_No"
  sim::PlateSlaveShape shape;
};

struct StationPlantOptions {
  uint16_t first_station = 1;
  uint16_t last_station = 4;
  int check_offline = 1;
  uint32_t offline_delay_ms = 500;
};

// A request as the station's output bytes carried it on the bus.
struct BusFrame {
  uint32_t tick;
  uint8_t function;
  uint16_t first, count;
};

// Sits between the card and a station model and notes every new request.
class FrameRecorder : public sim::BusSlave {
 public:
  explicit FrameRecorder(sim::BusSlave& inner) : inner_(inner) {}
  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) override {
    {
      std::lock_guard lock(mutex_);
      int length = FrameLength(outputs);
      std::vector<uint8_t> frame(outputs.begin(), outputs.begin() + length);
      if (length > 0 && frame != last_) {
        last_ = frame;
        frames_.push_back(BusFrame{tick, frame[2], static_cast<uint16_t>(frame[3] << 8 | frame[4]),
                                   static_cast<uint16_t>(frame[5] << 8 | frame[6])});
      }
    }
    inner_.ReceiveOutputs(outputs, tick);
  }
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t tick) override { inner_.ProduceInputs(inputs, tick); }
  std::vector<BusFrame> Frames() const {
    std::lock_guard lock(mutex_);
    return frames_;
  }

 private:
  static int FrameLength(std::span<const uint8_t> bytes) {
    if (bytes.size() < 12) return 0;
    switch (bytes[2]) {
      case 3: return 9;
      case 6: return 12;
      case 16: {
        int length = 2 * (bytes[5] << 8 | bytes[6]) + 11;
        return length <= static_cast<int>(bytes.size()) ? length : 0;
      }
      default: return 0;
    }
  }
  sim::BusSlave& inner_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> last_;
  std::vector<BusFrame> frames_;
};

inline std::string StationPlantIni(const std::vector<StationSection>& stations,
                                   const std::vector<PlateSection>& plates, const StationPlantOptions& options) {
  std::string ini = "[CONFIG]\nSlaveNum=" + std::to_string(stations.size() + plates.size()) +
                    "\nCheckOffLine=" + std::to_string(options.check_offline) +
                    "\nOffLineDelay=" + std::to_string(options.offline_delay_ms) + "\n";
  int n = 1;
  for (const StationSection& s : stations) {
    ini += "[SLAVE" + std::to_string(n++) + "]\nSlave_Type=0\nCC_No=" + std::to_string(s.cc_no) +
           "\nStartPort_No=" + std::to_string(s.start_port) + "\n";
  }
  for (const PlateSection& p : plates) {
    ini += "[SLAVE" + std::to_string(n++) + "]\nSlave_Type=1\nStartPort_No=" + std::to_string(p.station) +
           "\nPlate_No=" + std::to_string(p.plate) + "\nAI_Num=" + std::to_string(p.shape.ai_num) +
           "\nDI_Num=" + std::to_string(p.shape.di_num) + "\nAO_Num=" + std::to_string(p.shape.ao_num) +
           "\nDO_Num=" + std::to_string(p.shape.do_num) + "\nRead_Area=" + std::to_string(p.shape.read_area) +
           "\nWrite_Area=" + std::to_string(p.shape.write_area) + "\n";
  }
  return ini;
}

class StationPlant {
 public:
  StationPlant(std::vector<StationSection> stations, std::vector<PlateSection> plates = {},
               StationPlantOptions options = {})
      : stations_(std::move(stations)), plates_(std::move(plates)), options_(options), card_(PlatformTickCount),
        board_(PlatformTickCount) {
    uint16_t offset = 0;
    for (const StationSection& s : stations_) {
      models_.push_back(std::make_unique<sim::CcStationModel>(PlatformTickCount, s.cc_no, s.identity,
                                                              sim::LayOutPlates(s.plates)));
      recorders_.push_back(std::make_unique<FrameRecorder>(*models_.back()));
      if (!card_.Attach(*recorders_.back(), offset, station_window_bytes, offset, station_window_bytes)) {
        ADD_FAILURE() << "station window outside the card's areas";
      }
      offset = static_cast<uint16_t>(offset + station_window_bytes);
    }
    uint16_t input_sum = offset, output_sum = offset;
    for (const PlateSection& p : plates_) {
      slaves_.push_back(std::make_unique<sim::PlateSlaveModel>(p.shape));
      auto read = static_cast<uint16_t>(p.shape.read_area);
      auto write = static_cast<uint16_t>(p.shape.write_area);
      if (!card_.Attach(*slaves_.back(), input_sum, read, output_sum, write)) ADD_FAILURE() << "plate slave";
      input_sum = static_cast<uint16_t>(input_sum + read);
      output_sum = static_cast<uint16_t>(output_sum + write);
    }
    bus_.MapCard(card_);
    bus_.MapBoard(board_);
    device_ = bus_.Device();
    host_.io_flags = outputs_allowed;  // the host lets outputs through
  }

  // Installs the ports and the INI, then starts the driver. Choose the clock first.
  int32_t Init() {
    TempDir dir;  // read inside InitIODB, never again
    dir.Write("ProfibusDrv.ini", StationPlantIni(stations_, plates_, options_));
    PlatformSetConfigDirectory(dir.path().c_str());
    PlatformUsePortDevice(&device_);
    descriptor_.first_station = options_.first_station;
    descriptor_.last_station = options_.last_station;
    descriptor_.host_status = &host_;
    return InitIODB(&descriptor_);
  }

  static constexpr uint8_t outputs_allowed = 0x10;  // offset 19, set by the host

  sim::CcStationModel& Station(size_t k) { return *models_[k]; }
  std::vector<BusFrame> Frames(size_t k) const { return recorders_[k]->Frames(); }
  sim::PlateSlaveModel& Slave(size_t n) { return *slaves_[n]; }
  sim::MasterCard& Card() { return card_; }
  HostStatusBlock& Host() { return host_; }

 private:
  std::vector<StationSection> stations_;
  std::vector<PlateSection> plates_;
  StationPlantOptions options_;
  sim::MasterCard card_;
  sim::Board board_;
  sim::PortBus bus_;
  PlatformPortDevice device_{};
  std::vector<std::unique_ptr<sim::CcStationModel>> models_;
  std::vector<std::unique_ptr<FrameRecorder>> recorders_;
  std::vector<std::unique_ptr<sim::PlateSlaveModel>> slaves_;
  HostStatusBlock host_{};
  IodbDescriptor descriptor_{};
};

// PointAddress of point n of plate p under station number s.
constexpr uint16_t Point(unsigned s, unsigned p, unsigned n) { return static_cast<uint16_t>(s << 12 | p << 8 | n); }

}  // namespace pb::test
