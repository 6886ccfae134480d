// What the simulated plants of the end-to-end tests share: the master card
// and the redundancy board behind one port device, the plate slaves at the
// offsets the INI gives them, the host's status record, and the driver
// started on a ProfibusDrv.ini of the plant's own. Also the test's side of
// time: a virtual clock stepped until something holds, or a real one polled.
//
// The driver's threads never end and keep using the card and the host
// record, so a plant is made once per test process and never destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
  int check_offline = 1;            // "CheckOffLine"
  uint32_t offline_delay_ms = 500;  // "OffLineDelay"
  sim::MasterCardOptions card = {};
};

// The [CONFIG] section of a plant with slave_count [SLAVEn] sections.
inline std::string ConfigIniSection(size_t slave_count, const PlantOptions& options) {
  return "[CONFIG]\nSlaveNum=" + std::to_string(slave_count) + "\nCheckOffLine=" +
         std::to_string(options.check_offline) + "\nOffLineDelay=" + std::to_string(options.offline_delay_ms) +
         "\n";
}

// Section [SLAVEn] of a plate slave.
inline std::string PlateSlaveIniSection(size_t n, const PlateSlaveSection& s) {
  return "[SLAVE" + std::to_string(n) + "]\nSlave_Type=1\nStartPort_No=" + std::to_string(s.station) +
         "\nPlate_No=" + std::to_string(s.plate) + "\nAI_Num=" + std::to_string(s.shape.ai_num) +
         "\nDI_Num=" + std::to_string(s.shape.di_num) + "\nAO_Num=" + std::to_string(s.shape.ao_num) +
         "\nDO_Num=" + std::to_string(s.shape.do_num) + "\nRead_Area=" + std::to_string(s.shape.read_area) +
         "\nWrite_Area=" + std::to_string(s.shape.write_area) + "\n";
}

// The card, the board and the host record of a plant; a plant attaches its
// slaves to Card(), then calls MapPorts().
class PlantFixture {
 public:
  static constexpr uint8_t outputs_allowed = 0x10;  // offset 19, set by the host

  // Installs the ports and the INI, then starts the driver. Choose the clock first.
  int32_t Init() {
    TempDir dir;  // the configuration is read inside InitIODB, never again
    dir.Write("ProfibusDrv.ini", ini_);
    PlatformSetConfigDirectory(dir.path().c_str());
    PlatformUsePortDevice(&device_);
    descriptor_.first_station = options_.first_station;
    descriptor_.last_station = options_.last_station;
    descriptor_.host_status = &host_;
    return InitIODB(&descriptor_);
  }

  sim::PlateSlaveModel& Slave(size_t n) { return *slaves_[n]; }
  uint16_t InputOffset(size_t n) const { return input_offsets_[n]; }
  uint16_t OutputOffset(size_t n) const { return output_offsets_[n]; }
  sim::MasterCard& Card() { return card_; }
  sim::Board& Board() { return board_; }
  HostStatusBlock& Host() { return host_; }

 protected:
  PlantFixture(std::string ini, const PlantOptions& options)
      : ini_(std::move(ini)), options_(options), card_(PlatformTickCount, options.card), board_(PlatformTickCount) {
    // The host lets outputs through and has not been told of a station fault.
    host_.io_flags = outputs_allowed;
  }

  // Attaches the plate slaves one after the other from the given offsets, as
  // the driver lays them out: running sums of Read_Area and Write_Area.
  void AttachPlateSlaves(const std::vector<PlateSlaveSection>& sections, uint16_t input_sum, uint16_t output_sum) {
    for (const PlateSlaveSection& s : sections) {
      slaves_.push_back(std::make_unique<sim::PlateSlaveModel>(s.shape));
      const auto read = static_cast<uint16_t>(s.shape.read_area);
      const auto write = static_cast<uint16_t>(s.shape.write_area);
      if (!card_.Attach(*slaves_.back(), input_sum, read, output_sum, write))
        ADD_FAILURE() << "plate slave outside the card's areas";
      input_offsets_.push_back(input_sum);
      output_offsets_.push_back(output_sum);
      input_sum = static_cast<uint16_t>(input_sum + read);
      output_sum = static_cast<uint16_t>(output_sum + write);
    }
  }

  // The card and the board become the port device; after every Attach.
  void MapPorts() {
    bus_.MapCard(card_);
    bus_.MapBoard(board_);
    device_ = bus_.Device();
  }

 private:
  std::string ini_;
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

// PointAddress of point n of plate p under station number s.
constexpr uint16_t Point(unsigned s, unsigned p, unsigned n) { return static_cast<uint16_t>(s << 12 | p << 8 | n); }

// The tick at which a plant test's virtual clock starts.
inline constexpr uint32_t plant_start_tick = 100000;

// Looks at done() now and after every virtual millisecond, limit_ms at most;
// the tick at which it first holds.
inline std::optional<uint32_t> AdvanceUntil(const std::function<bool()>& done, uint32_t limit_ms) {
  for (uint32_t n = 0; n < limit_ms; ++n) {
    if (done()) return PlatformTickCount();
    PlatformAdvance(1);
  }
  return done() ? std::optional<uint32_t>(PlatformTickCount()) : std::nullopt;
}

inline void AdvanceTo(uint32_t tick) { PlatformAdvance(tick - PlatformTickCount()); }

// A plant test in virtual time from plant_start_tick; the test makes the
// plant (with new: it outlives the driver's threads) and starts the driver.
template <typename Plant>
class PlantTest : public ::testing::Test {
 protected:
  void SetUp() override { PlatformUseVirtualTime(plant_start_tick); }

  // The host's reads of a point that must succeed.
  static uint16_t Ai(uint16_t address) {
    uint16_t value = 0xDEAD;
    EXPECT_EQ(GetAiAD(address, &value), 0);
    return value;
  }
  static int32_t Di(uint16_t address) {
    int32_t value = -7;
    EXPECT_EQ(GetDiAD(address, &value), 0);
    return value;
  }

  Plant* plant_ = nullptr;
};

// Polls done() every real millisecond until it holds, limit at most.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace pb::test
