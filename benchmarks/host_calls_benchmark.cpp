// Worst cases of the calls that the host and the workers make most often.
// The largest tables: 16 plate slaves, 13 stations of 32 plates.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "station/crc16.h"

namespace {

HostStatusBlock host;

void FillLargestTables() {
  pb::ResetIodbForTest();
  pb::Iodb& db = pb::Db();
  db.HostStatus.set(&host);
  db.FirstStation.set(1);
  db.LastStation.set(15);
  for (int i = 0; i < pb::plate_slaves_max; ++i) {
    pb::PlateSlave& slave = db.PlateSlaves[i];
    slave.StartPort = 15;  // never the address asked for: the walk passes all of them
    slave.PlateNo = static_cast<uint16_t>(i);
    slave.AiNum = 128;
  }
  db.PlateSlaveCount.set(pb::plate_slaves_max);
  for (int s = 0; s < 13; ++s) {
    pb::CcStation& station = db.CcStations[s];
    station.StartPort = static_cast<uint8_t>(s);  // covers s and s + 1: station 13 is the last's
    station.StationId.set(static_cast<uint16_t>(0x100 + s));
    for (int p = 0; p < pb::station_plates_max; ++p) {
      pb::StationPlate& plate = station.Plates[p];
      plate.PlateNo.set(static_cast<uint16_t>(p));
      plate.AiCount.set(128);
      plate.DiCount.set(128);
      plate.AoCount.set(128);
      plate.DoCount.set(128);
    }
    station.PlateCount.set(pb::station_plates_max);
  }
  db.CcStationCount.set(13);
}

// Station 13, plate 15: the last plate of the last station, after every plate slave.
constexpr uint16_t worst_address = 13 << 12 | 15 << 8 | 127;

void BM_GetAiADWorstCase(benchmark::State& state) {
  FillLargestTables();
  uint16_t value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(GetAiAD(worst_address, &value));
}
BENCHMARK(BM_GetAiADWorstCase);

void BM_SetDoADWorstCase(benchmark::State& state) {
  FillLargestTables();
  int32_t value = 0;
  for (auto _ : state) {
    value ^= 1;
    benchmark::DoNotOptimize(SetDoAD(worst_address, &value));
  }
}
BENCHMARK(BM_SetDoADWorstCase);

void BM_UpdateStationMasksWholeRange(benchmark::State& state) {
  FillLargestTables();
  for (auto _ : state) pb::UpdateStationMasks();
}
BENCHMARK(BM_UpdateStationMasksWholeRange);

void BM_SinglePlateRequestFullRecord(benchmark::State& state) {
  FillLargestTables();
  std::vector<uint8_t> buffer(552);
  for (auto _ : state) benchmark::DoNotOptimize(SinglePlateRequest(13, 15, buffer.data()));
}
BENCHMARK(BM_SinglePlateRequestFullRecord);

void BM_GetPlInfoFullTables(benchmark::State& state) {
  FillLargestTables();
  std::vector<uint8_t> buffer(1105);
  for (auto _ : state) benchmark::DoNotOptimize(GetPlInfo(buffer.data()));
}
BENCHMARK(BM_GetPlInfoFullTables);

void BM_Crc16LargestFrame(benchmark::State& state) {
  std::vector<uint8_t> frame(95, 0x5A);  // a 43-register write request before its CRC
  for (auto _ : state) benchmark::DoNotOptimize(pb::Crc16(frame.data(), static_cast<int32_t>(frame.size())));
}
BENCHMARK(BM_Crc16LargestFrame);

}  // namespace
