// The host calls on the largest plant against a bare table read, and the
// station CRC against Boost.CRC, each peer measured in the same run. The
// ratios are printed after the table (and kept in the JSON output as
// counters of the measured benchmark).
//
// The largest plant fills the card: thirteen CC stations of 32 plates,
// listed with StartPort 13 down to 1, and four plate slaves at station 15.
// In each group of eight plates: four with 16 analog inputs, one with 64
// digital inputs, one with 16 analog outputs, one with 64 digital outputs,
// one mixed (8/16/4/16); plates are numbered 1 to 32. Station number 1 is
// served only by the last station of the table: a walk passes every plate
// slave and twelve stations before it, then its plates in order.
#include <benchmark/benchmark.h>

#include <boost/crc.hpp>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "iodb/point_answers.h"
#include "iodb/station_index.h"
#include "station/crc16.h"

namespace {

HostStatusBlock host;

constexpr int plant_stations = 13;
constexpr int plant_plate_slaves = 4;
constexpr uint16_t plate_slave_station = 15;

struct PlateShape {
  uint8_t type, ai, di, ao, dout;
};
constexpr PlateShape group_of_eight[8] = {
    {0x91, 16, 0, 0, 0}, {0x91, 16, 0, 0, 0}, {0x91, 16, 0, 0, 0}, {0x91, 16, 0, 0, 0},
    {0xA1, 0, 64, 0, 0}, {0xB1, 0, 0, 16, 0}, {0xC1, 0, 0, 0, 64}, {0xD1, 8, 16, 4, 16},
};

// The tables as the load and the station threads leave them, with the index
// each of them builds and the point answers the load publishes.
void FillLargestPlant() {
  pb::ResetIodbForTest();
  pb::Iodb& db = pb::Db();
  db.HostStatus.set(&host);
  db.FirstStation.set(1);
  db.LastStation.set(15);
  for (int i = 0; i < plant_plate_slaves; ++i) {
    pb::PlateSlave& slave = db.PlateSlaves[i];
    slave.Type = 0x89;
    slave.StartPort = plate_slave_station;
    slave.PlateNo = static_cast<uint16_t>(i);
    slave.AiNum = 8;
    slave.DiNum = 32;
    slave.AoNum = 8;
    slave.DoNum = 32;
    slave.ReadArea = slave.WriteArea = 20;
  }
  db.PlateSlaveCount.set(plant_plate_slaves);
  for (int s = 0; s < plant_stations; ++s) {
    pb::CcStation& station = db.CcStations[s];
    station.StartPort = static_cast<uint8_t>(plant_stations - s);
    station.StationId.set(static_cast<uint16_t>(0x0C00 + plant_stations - s));
    station.InputsRead.set(1);  // its first input block is in
    for (int p = 0; p < pb::station_plates_max; ++p) {
      const PlateShape& shape = group_of_eight[p % 8];
      pb::StationPlate& plate = station.Plates[p];
      plate.PlateNo.set(static_cast<uint16_t>(p + 1));
      plate.Type.set(shape.type);
      plate.AiCount.set(shape.ai);
      plate.DiCount.set(shape.di);
      plate.AoCount.set(shape.ao);
      plate.DoCount.set(shape.dout);
    }
    station.PlateCount.set(pb::station_plates_max);
    pb::BeginPlateChange(station);
    pb::IndexStationPlates(station);
    pb::EndPlateChange(station);
  }
  db.CcStationCount.set(plant_stations);
  pb::BuildStationIndex(db);
  pb::PublishPointAnswers(db);
}

constexpr uint16_t Address(int station, int plate, int point) {
  return static_cast<uint16_t>(station << 12 | plate << 8 | point);
}
// The last station of the table; under station number 1 the last plate
// with analog inputs is plate 12 and the last with analog outputs plate 14
// (plates 16 up answer under station number 2, served by an earlier entry).
constexpr uint16_t worst_input = Address(1, 12, 15);
constexpr uint16_t worst_output = Address(1, 14, 15);
// The last plate slave, its last point.
constexpr uint16_t slave_input = Address(plate_slave_station, 3, 7);
constexpr uint16_t slave_output = Address(plate_slave_station, 3, 7);

// The peer of the host calls: the host reading one word of a table of its own.
void BM_BareTableRead(benchmark::State& state) {
  static uint16_t table[1 << 16];
  uint16_t address = worst_input;
  for (auto _ : state) {
    benchmark::DoNotOptimize(address);
    uint16_t value = table[address];
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_BareTableRead);

void BM_GetAiADWorstCase(benchmark::State& state) {
  FillLargestPlant();
  uint16_t value = 0;
  if (GetAiAD(worst_input, &value) != 0) state.SkipWithError("the worst-case input does not answer");
  for (auto _ : state) benchmark::DoNotOptimize(GetAiAD(worst_input, &value));
}
BENCHMARK(BM_GetAiADWorstCase);

// A new value on every call: the store, the flag and the plate gate.
void BM_SetAoADWorstCase(benchmark::State& state) {
  FillLargestPlant();
  uint16_t value = 0;
  if (SetAoAD(worst_output, &value) != 0) state.SkipWithError("the worst-case output does not answer");
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(SetAoAD(worst_output, &value));
  }
}
BENCHMARK(BM_SetAoADWorstCase);

void BM_GetAiADPlateSlave(benchmark::State& state) {
  FillLargestPlant();
  uint16_t value = 0;
  if (GetAiAD(slave_input, &value) != 0) state.SkipWithError("the plate slave does not answer");
  for (auto _ : state) benchmark::DoNotOptimize(GetAiAD(slave_input, &value));
}
BENCHMARK(BM_GetAiADPlateSlave);

void BM_SetAoADPlateSlave(benchmark::State& state) {
  FillLargestPlant();
  uint16_t value = 0;
  if (SetAoAD(slave_output, &value) != 0) state.SkipWithError("the plate slave does not answer");
  for (auto _ : state) {
    ++value;
    benchmark::DoNotOptimize(SetAoAD(slave_output, &value));
  }
}
BENCHMARK(BM_SetAoADPlateSlave);

void BM_UpdateStationMasksWholeRange(benchmark::State& state) {
  FillLargestPlant();
  for (auto _ : state) pb::UpdateStationMasks();
}
BENCHMARK(BM_UpdateStationMasksWholeRange);

void BM_SinglePlateRequestFullRecord(benchmark::State& state) {
  FillLargestPlant();
  std::vector<uint8_t> buffer(552);
  for (auto _ : state) benchmark::DoNotOptimize(SinglePlateRequest(1, 8, buffer.data()));
}
BENCHMARK(BM_SinglePlateRequestFullRecord);

void BM_GetPlInfoFullTables(benchmark::State& state) {
  FillLargestPlant();
  std::vector<uint8_t> buffer(1105);
  for (auto _ : state) benchmark::DoNotOptimize(GetPlInfo(buffer.data()));
}
BENCHMARK(BM_GetPlInfoFullTables);

// The largest write request: 43 registers, 97 bytes with its CRC.
std::vector<uint8_t> Frame97() {
  std::vector<uint8_t> frame(97);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 37 + 11);
  return frame;
}

void BM_Crc16(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame97();
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame.data());
    benchmark::DoNotOptimize(pb::Crc16(frame.data(), static_cast<int32_t>(frame.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_Crc16);

void BM_BoostCrc(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame97();
  {
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(frame.data(), frame.size());
    if (crc.checksum() != pb::Crc16(frame.data(), static_cast<int32_t>(frame.size())))
      state.SkipWithError("Crc16 and Boost.CRC differ");
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(frame.data());
    boost::crc_optimal<16, 0x8005, 0xFFFF, 0, true, true> crc;
    crc.process_bytes(frame.data(), frame.size());
    benchmark::DoNotOptimize(crc.checksum());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * frame.size()));
}
BENCHMARK(BM_BoostCrc);

// Keeps each benchmark's CPU time per iteration (the machine may be shared)
// and prints, after the table,
// each measured call as a ratio to its peer.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    // With --benchmark_repetitions, the median of the repetitions.
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
        ns_[run.run_name.str()] = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Ratio {
      const char* measured;
      const char* peer;
      const char* target;
    } ratios[] = {
        {"BM_GetAiADWorstCase", "BM_BareTableRead", "within 10x"},
        {"BM_SetAoADWorstCase", "BM_BareTableRead", "within 10x"},
        {"BM_GetAiADPlateSlave", "BM_BareTableRead", "within 10x"},
        {"BM_SetAoADPlateSlave", "BM_BareTableRead", "within 10x"},
        {"BM_Crc16", "BM_BoostCrc", "at most 1x"},
    };
    std::printf("\nRatio to the peer measured in this run:\n");
    for (const Ratio& r : ratios) {
      auto measured = ns_.find(r.measured), peer = ns_.find(r.peer);
      if (measured == ns_.end() || peer == ns_.end() || peer->second <= 0) continue;
      std::printf("  %-24s %6.2fx %-18s (target: %s)\n", r.measured, measured->second / peer->second, r.peer,
                  r.target);
    }
  }

 private:
  std::map<std::string, double> ns_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;  // tabular, no colours: the figures go into docs as they stand
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
