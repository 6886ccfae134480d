// A plant of CC stations (and plate slaves) behind the simulated master card,
// configured through a ProfibusDrv.ini of its own. Stations come first in the
// INI, so station k has its windows at 112 k; plate slaves follow. The
// stations, like the card, are used by the driver's threads to the end.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "iodb/limits.h"
#include "sim/cc_station.h"
#include "support/plant_fixture.h"

namespace pb::test {

struct StationSection {
  uint8_t cc_no;
  uint8_t start_port;  // "StartPort_No"
  uint16_t identity;
  std::vector<sim::CcPlate> plates;  // laid out by the plant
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
                                   const std::vector<PlateSlaveSection>& plates, const PlantOptions& options) {
  std::string ini = ConfigIniSection(stations.size() + plates.size(), options);
  size_t n = 1;
  for (const StationSection& s : stations) {
    ini += "[SLAVE" + std::to_string(n++) + "]\nSlave_Type=0\nCC_No=" + std::to_string(s.cc_no) +
           "\nStartPort_No=" + std::to_string(s.start_port) + "\n";
  }
  for (const PlateSlaveSection& p : plates) ini += PlateSlaveIniSection(n++, p);
  return ini;
}

class StationPlant : public PlantFixture {
 public:
  StationPlant(const std::vector<StationSection>& stations, const std::vector<PlateSlaveSection>& plates = {},
               PlantOptions options = {})
      : PlantFixture(StationPlantIni(stations, plates, options), options) {
    uint16_t offset = 0;
    for (const StationSection& s : stations) {
      models_.push_back(std::make_unique<sim::CcStationModel>(PlatformTickCount, s.cc_no, s.identity,
                                                              sim::LayOutPlates(s.plates)));
      recorders_.push_back(std::make_unique<FrameRecorder>(*models_.back()));
      if (!Card().Attach(*recorders_.back(), offset, station_window_bytes, offset, station_window_bytes)) {
        ADD_FAILURE() << "station window outside the card's areas";
      }
      offset = static_cast<uint16_t>(offset + station_window_bytes);
    }
    AttachPlateSlaves(plates, offset, offset);
    MapPorts();
  }

  sim::CcStationModel& Station(size_t k) { return *models_[k]; }
  std::vector<BusFrame> Frames(size_t k) const { return recorders_[k]->Frames(); }

 private:
  std::vector<std::unique_ptr<sim::CcStationModel>> models_;
  std::vector<std::unique_ptr<FrameRecorder>> recorders_;
};

}  // namespace pb::test
