// The configuration load over arbitrary ProfibusDrv.ini bytes, read as the
// library reads it (through the platform, from the configuration directory),
// with no worker started. What was loaded is then served: every plate slave
// converted once, the station masks, the queries into buffers of exactly
// their size, and point calls over every station number and plate index.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "api/ProfibusDrv.h"
#include "config/config_directory.h"
#include "config/configuration_load.h"
#include "iodb/iodb.h"
#include "plate/plate_thread.h"
#include "tests/fuzz/support/check.h"
#include "tests/fuzz/support/scratch_file.h"

namespace {

bool InCardArea(uint16_t offset, int length) { return offset + length <= pb::card_area_bytes; }

// The tables as a load must leave them.
void CheckTables(int result, uint16_t first_station, uint16_t last_station) {
  const pb::Iodb& db = pb::Db();
  const int slaves = db.PlateSlaveCount.get(), stations = db.CcStationCount.get();
  PB_FUZZ_CHECK(slaves >= 0 && slaves <= pb::plate_slaves_max && stations >= 0 && stations <= pb::cc_stations_max);
  if (result != pb::load_succeeded) PB_FUZZ_CHECK(slaves == 0 && stations == 0);
  for (int i = 0; i < slaves; ++i) {
    const pb::PlateSlave& s = db.PlateSlaves[i];
    PB_FUZZ_CHECK(s.AiNum <= pb::points_per_kind_max && s.DiNum <= pb::points_per_kind_max &&
          s.AoNum <= pb::points_per_kind_max && s.DoNum <= pb::points_per_kind_max);
    PB_FUZZ_CHECK(s.ReadArea <= pb::plate_slave_area_bytes_max && s.WriteArea <= pb::plate_slave_area_bytes_max);
    PB_FUZZ_CHECK(InCardArea(s.InputOffset, s.ReadArea) && InCardArea(s.OutputOffset, s.WriteArea));
  }
  for (int i = 0; i < stations; ++i) {
    const pb::CcStation& s = db.CcStations[i];
    PB_FUZZ_CHECK(s.CcNo != 0 && s.StartPort != 255 && s.StartPort >= first_station && s.StartPort <= last_station);
    PB_FUZZ_CHECK(InCardArea(s.InputOffset, pb::station_window_bytes) && InCardArea(s.OutputOffset, pb::station_window_bytes));
  }
}

void ServeTables(const uint8_t* data, size_t size) {
  pb::Db().CardStarted.set(1);
  // Image bytes from the input, so that conversions see something besides zeros.
  for (int i = 0; i < pb::image_half_bytes && size > 0; ++i) pb::StoreRelaxed(pb::InputImage()[i], data[i % size]);
  for (int i = 0; i < pb::Db().PlateSlaveCount.get(); ++i) pb::RefreshPlateSlave(i);
  pb::UpdateStationMasks();

  auto station_check = std::make_unique<uint8_t[]>(32);
  auto plate_request = std::make_unique<uint8_t[]>(552);
  auto plate_info = std::make_unique<uint8_t[]>(1105);
  GetPlInfo(plate_info.get());
  for (uint16_t station = 0; station <= 17; ++station) {
    IOStationCheck(station, station_check.get());
    for (uint16_t plate = 0; plate <= 16; ++plate) SinglePlateRequest(station, plate, plate_request.get());
  }
  // Point calls where slaves were loaded: at each slave's station number and
  // plate, each station's two numbers, and station number 0; points at the
  // ends of the counts and beyond them.
  struct Where {
    int station, plate;
  };
  std::vector<Where> places{{0, 0}};
  const pb::Iodb& db = pb::Db();
  for (int i = 0; i < db.PlateSlaveCount.get(); ++i)
    places.push_back({db.PlateSlaves[i].StartPort & 0xF, db.PlateSlaves[i].PlateNo & 0xF});
  for (int i = 0; i < db.CcStationCount.get(); ++i)
    for (int number = 0; number < 2; ++number)
      for (int plate : {0, 1, 15}) places.push_back({(db.CcStations[i].StartPort + number) & 0xF, plate});
  for (const Where& where : places) {
    for (uint8_t point : {0, 15, 127, 128, 255}) {
      auto address = static_cast<uint16_t>(where.station << 12 | where.plate << 8 | point);
      uint16_t analog = static_cast<uint16_t>(address * 31);
      int32_t digital = address & 1;
      GetAiAD(address, &analog);
      GetDiAD(address, &digital);
      SetAoAD(address, &analog);
      SetDoAD(address, &digital);
    }
  }
}

// Host station ranges: the usual, from 0, all of 16 bits, across the top, one station.
struct Range {
  uint16_t first, last;
};
constexpr Range ranges[] = {{1, 15}, {0, 15}, {0, 0xFFFF}, {14, 17}, {8, 8}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pb::fuzz::WriteScratchFile("ProfibusDrv.ini", data, size);
  pb::ResetIodbForTest();
  pb::SetConfigDirectory(pb::fuzz::ScratchDirectory().c_str());

  const Range range = ranges[size % (sizeof ranges / sizeof ranges[0])];
  auto host = std::make_unique<HostStatusBlock>();
  pb::Iodb& db = pb::Db();
  db.FirstStation.set(range.first);
  db.LastStation.set(range.last);
  db.HostStatus.set(host.get());
  const int result = pb::LoadConfigurationTables(range.first, range.last);
  CheckTables(result, range.first, range.last);
  ServeTables(data, size);
  db.HostStatus.set(nullptr);
  return 0;
}
