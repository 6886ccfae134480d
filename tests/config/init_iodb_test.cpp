#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/ProfibusDrv.h"
#include "config/configuration_load.h"
#include "config/config_directory.h"
#include "config/load_observer.h"
#include "iodb/iodb.h"
#include "platform/platform.h"
#include "tests/config/support/temp_dir.h"

namespace pb {
namespace {

using test::TempDir;

std::string Config(int slave_sections, const std::string& more = "") {
  return "[CONFIG]\nSlaveNum=" + std::to_string(slave_sections) + "\n" + more;
}
std::string Section(int n, const std::string& keys) { return "[SLAVE" + std::to_string(n) + "]\n" + keys; }
std::string PlateSection(int n, const std::string& keys = "") { return Section(n, "Slave_Type=1\n" + keys); }
std::string StationSection(int n, int cc_no, int start_port) {
  return Section(n, "Slave_Type=0\nCC_No=" + std::to_string(cc_no) + "\nStartPort_No=" + std::to_string(start_port) +
                        "\n");
}
std::string Areas(int read, int write) {
  return "Read_Area=" + std::to_string(read) + "\nWrite_Area=" + std::to_string(write) + "\n";
}

// One configuration each; a refused one starts no worker and leaves no entry in use.
struct LoadCase {
  const char* name;
  std::string ini;
  int32_t result;
  int plate_slaves;
  int stations;
  uint16_t last_station = 8;  // of the host's range, which starts at 1
};

// Virtual time, so that the workers started by InitIODB never run.
class InitIodbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformUseVirtualTime(0);
    PlatformSetConfigDirectory(dir_.path().c_str());
    descriptor_.first_station = 1;
    descriptor_.last_station = 8;
    descriptor_.host_status = &host_;
  }

  int32_t Init(const std::string& ini) {
    dir_.Write("ProfibusDrv.ini", ini);
    return InitIODB(&descriptor_);
  }

  // Each case from a database just loaded.
  template <std::size_t n>
  void ExpectLoads(const LoadCase (&cases)[n]) {
    for (const LoadCase& c : cases) {
      SCOPED_TRACE(c.name);
      ResetIodbForTest();
      std::size_t workers_before = Workers();
      descriptor_.last_station = c.last_station;
      dir_.Write("ProfibusDrv.ini", c.ini);
      EXPECT_EQ(InitIODB(&descriptor_), c.result);
      EXPECT_EQ(PlateSlaves(), c.plate_slaves);
      EXPECT_EQ(Stations(), c.stations);
      std::size_t workers = c.result == 0 ? 2u + static_cast<std::size_t>(c.stations) : 0u;
      EXPECT_EQ(Workers() - workers_before, workers);
      ExpectSameLayout(c.result);
      EXPECT_EQ(Workers() - workers_before, workers);
    }
  }

  // The load without effects, as tools run it, into a database of its own:
  // the same verdict and the same entries as the library's load just made.
  void ExpectSameLayout(int32_t result) {
    struct Recorder final : LoadObserver {
      void KeyRead(const char*, const char*, int32_t, int32_t, const IniLookup& where) override {
        keys_found += where.key_line > 0 ? 1 : 0;
      }
      void ConfigLoaded(const LoadedConfig& told) override { config = told; }
      void SlaveLoaded(int32_t n, const LoadedSlave& slave) override { loaded.push_back({n, slave}); }
      void Refused(int32_t, const char*, LoadRefusal) override { ++refusals; }
      struct Entry {
        int32_t n;
        LoadedSlave slave;
      };
      LoadedConfig config;
      std::vector<Entry> loaded;
      int refusals = 0;
      int keys_found = 0;
    } recorder;
    char path[config_path_bytes];
    ASSERT_TRUE(ComposeIniPath(path, sizeof path));
    auto layout = std::make_unique<Iodb>();
    EXPECT_EQ(LayOutConfiguration(path, 1, descriptor_.last_station, *layout, recorder), result);
    EXPECT_EQ(recorder.refusals, result == 0 ? 0 : 1);
    EXPECT_EQ(layout->PlateSlaveCount.get(), PlateSlaves());
    EXPECT_EQ(layout->CcStationCount.get(), Stations());
    EXPECT_EQ(layout->DebugWord.get(), Db().DebugWord.get());
    EXPECT_EQ(layout->CheckOffLine, Db().CheckOffLine);
    EXPECT_EQ(layout->OffLineDelay, Db().OffLineDelay);
    // What the observer is told is what the library's load stored.
    EXPECT_EQ(recorder.config.debug, Db().DebugWord.get());
    EXPECT_EQ(recorder.config.check_offline, Db().CheckOffLine);
    EXPECT_EQ(recorder.config.offline_delay_ms, Db().OffLineDelay);
    int plate_slaves = 0, stations = 0;
    for (const auto& e : recorder.loaded) {
      SCOPED_TRACE("SLAVE" + std::to_string(e.n));
      const LoadedSlave& t = e.slave;
      if (t.station) {
        EXPECT_EQ(t.index, stations++);
        const CcStation& a = layout->CcStations[t.index];
        const CcStation& b = Db().CcStations[t.index];
        EXPECT_EQ(a.CcNo, b.CcNo);
        EXPECT_EQ(a.StartPort, b.StartPort);
        EXPECT_EQ(a.InputOffset, b.InputOffset);
        EXPECT_EQ(a.OutputOffset, b.OutputOffset);
        EXPECT_EQ(a.ResponseEvent, nullptr);
        EXPECT_EQ(std::tie(t.cc_no, t.input_offset, t.output_offset), std::tie(b.CcNo, b.InputOffset, b.OutputOffset));
        EXPECT_EQ(t.start_port, b.StartPort);
      } else {
        EXPECT_EQ(t.index, plate_slaves++);
        const PlateSlave& a = layout->PlateSlaves[t.index];
        const PlateSlave& b = Db().PlateSlaves[t.index];
        EXPECT_EQ(std::tie(a.StartPort, a.PlateNo, a.DiNum, a.DoNum, a.AiNum, a.AoNum, a.ReadArea, a.WriteArea,
                           a.InputOffset, a.OutputOffset),
                  std::tie(b.StartPort, b.PlateNo, b.DiNum, b.DoNum, b.AiNum, b.AoNum, b.ReadArea, b.WriteArea,
                           b.InputOffset, b.OutputOffset));
        EXPECT_EQ(std::tie(t.start_port, t.plate_no, t.di, t.do_, t.ai, t.ao, t.read_area, t.write_area,
                           t.input_offset, t.output_offset),
                  std::tie(b.StartPort, b.PlateNo, b.DiNum, b.DoNum, b.AiNum, b.AoNum, b.ReadArea, b.WriteArea,
                           b.InputOffset, b.OutputOffset));
      }
    }
    // The tools' form, with its own database, tells the same.
    struct Counter final : LoadObserver {
      void KeyRead(const char*, const char*, int32_t, int32_t, const IniLookup&) override {}
      void ConfigLoaded(const LoadedConfig&) override {}
      void SlaveLoaded(int32_t, const LoadedSlave&) override { ++slaves; }
      void Refused(int32_t, const char*, LoadRefusal) override {}
      std::size_t slaves = 0;
    } counter;
    EXPECT_EQ(LayOutConfiguration(path, 1, descriptor_.last_station, counter), result);
    EXPECT_EQ(counter.slaves, recorder.loaded.size());
    // A refused load keeps no entry in use; the observer saw the ones it had taken.
    if (result == 0) {
      EXPECT_EQ(plate_slaves, PlateSlaves());
      EXPECT_EQ(stations, Stations());
    }
    EXPECT_GT(recorder.keys_found, 0);
  }

  static std::size_t Workers() { return platform::StartedThreadCountForTest(); }
  static int PlateSlaves() { return Db().PlateSlaveCount.get(); }
  static int Stations() { return Db().CcStationCount.get(); }

  TempDir dir_;
  HostStatusBlock host_{};
  IodbDescriptor descriptor_{};
};

TEST_F(InitIodbTest, OffsetsFollowTheSectionOrder) {
  ASSERT_EQ(Init(Config(3) + PlateSection(1, Areas(10, 4)) + StationSection(2, 7, 2) + PlateSection(3)), 0);
  ASSERT_EQ(PlateSlaves(), 2);
  ASSERT_EQ(Stations(), 1);
  const PlateSlave& first = Db().PlateSlaves[0];
  EXPECT_EQ(first.InputOffset, 0);
  EXPECT_EQ(first.OutputOffset, 0);
  EXPECT_EQ(first.ReadArea, 10);
  EXPECT_EQ(first.WriteArea, 4);
  const CcStation& station = Db().CcStations[0];
  EXPECT_EQ(station.InputOffset, 10);
  EXPECT_EQ(station.OutputOffset, 4);
  EXPECT_EQ(station.CcNo, 7);
  EXPECT_EQ(station.StartPort, 2);
  const PlateSlave& third = Db().PlateSlaves[1];
  EXPECT_EQ(third.InputOffset, 122);
  EXPECT_EQ(third.OutputOffset, 116);
  EXPECT_EQ(third.ReadArea, 255);
  EXPECT_EQ(third.WriteArea, 255);
  EXPECT_EQ(third.StartPort, 255);
  EXPECT_EQ(third.PlateNo, 255);
  EXPECT_EQ(third.Type, 137);
  EXPECT_EQ(Workers(), 3u);  // plate thread, card thread, one station thread
}

TEST_F(InitIodbTest, PlateSlaveAndStationFields) {
  ASSERT_EQ(Init(Config(2) +
                 PlateSection(1, "StartPort_No=3\nPlate_No=0x0C\nDI_Num=16\nDO_Num=8\nAI_Num=4\nAO_Num=2\n" +
                                   Areas(12, 6)) +
                 StationSection(2, 0x21, 8)),
            0);
  const PlateSlave& slave = Db().PlateSlaves[0];
  EXPECT_EQ(slave.Type, 137);
  EXPECT_EQ(slave.Status.get(), 0);
  EXPECT_EQ(slave.StartPort, 3);
  EXPECT_EQ(slave.PlateNo, 12);
  EXPECT_EQ(slave.DiNum, 16);
  EXPECT_EQ(slave.DoNum, 8);
  EXPECT_EQ(slave.AiNum, 4);
  EXPECT_EQ(slave.AoNum, 2);
  const CcStation& station = Db().CcStations[0];
  EXPECT_EQ(station.CcNo, 0x21);
  EXPECT_EQ(station.StartPort, 8);  // the last station of the range is accepted
  EXPECT_EQ(station.StationId.get(), 0);
  EXPECT_EQ(station.PlateCount.get(), 0);
  EXPECT_EQ(station.InputBase, 0);
  EXPECT_EQ(station.OutputBase, 640);
  EXPECT_EQ(station.Offline.get(), 1);
  EXPECT_EQ(station.FailCount.get(), 0);
  EXPECT_EQ(station.RequestCount.get(), 0);
  EXPECT_EQ(station.OutputsDirty.get(), 0);
  EXPECT_NE(station.ResponseEvent, nullptr);
  EXPECT_EQ(station.InputOffset, 12);
  EXPECT_EQ(station.OutputOffset, 6);
}

TEST_F(InitIodbTest, SixteenPlateSlavesEndTheSections) {
  std::string ini = Config(20);
  for (int n = 1; n <= 16; ++n) ini += PlateSection(n, Areas(8, 8));
  ini += StationSection(17, 1, 2);  // valid, but never read
  ini += StationSection(18, 0, 2);  // would refuse the configuration if it were read
  ini += PlateSection(19, "AI_Num=200\n") + PlateSection(20);
  ASSERT_EQ(Init(ini), 0);
  EXPECT_EQ(PlateSlaves(), 16);
  EXPECT_EQ(Stations(), 0);
  EXPECT_EQ(Db().PlateSlaves[15].InputOffset, 15 * 8);
  EXPECT_EQ(Workers(), 2u);
}

TEST_F(InitIodbTest, Checks) {
  const LoadCase cases[] = {
      {"CC_No absent", Config(1) + Section(1, "Slave_Type=0\nStartPort_No=2\n"), 1, 0, 0},
      {"CC_No 256 is stored as 0", Config(1) + StationSection(1, 256, 2), 1, 0, 0},
      {"CC_No 257 is stored as 1", Config(1) + StationSection(1, 257, 2), 0, 0, 1},
      {"StartPort_No absent", Config(1) + Section(1, "Slave_Type=0\nCC_No=1\n"), 1, 0, 0},
      {"StartPort_No absent, though 255 is inside the range", Config(1) + Section(1, "Slave_Type=0\nCC_No=1\n"), 1,
       0, 0, 300},
      {"StartPort_No 511 is stored as 255", Config(1) + StationSection(1, 1, 511), 1, 0, 0, 300},
      {"StartPort_No 254 inside the range", Config(1) + StationSection(1, 1, 254), 0, 0, 1, 300},
      {"StartPort_No below the range", Config(1) + StationSection(1, 1, 0), 1, 0, 0},
      {"StartPort_No above the range", Config(1) + StationSection(1, 1, 9), 1, 0, 0},
      {"StartPort_No first of the range", Config(1) + StationSection(1, 1, 1), 0, 0, 1},
      {"StartPort_No last of the range", Config(1) + StationSection(1, 1, 8), 0, 0, 1},
      {"StartPort_No 258 is stored as 2", Config(1) + StationSection(1, 1, 258), 0, 0, 1},
      {"DI_Num 300 is stored as 44", Config(1) + PlateSection(1, "DI_Num=300\n" + Areas(1, 1)), 0, 1, 0},
      {"DI_Num 129", Config(1) + PlateSection(1, "DI_Num=129\n"), 1, 0, 0},
      {"DO_Num 129", Config(1) + PlateSection(1, "DO_Num=129\n"), 1, 0, 0},
      {"AI_Num 129", Config(1) + PlateSection(1, "AI_Num=129\n"), 1, 0, 0},
      {"AO_Num 129", Config(1) + PlateSection(1, "AO_Num=129\n"), 1, 0, 0},
      {"counts of 128", Config(1) + PlateSection(1, "DI_Num=128\nDO_Num=128\nAI_Num=128\nAO_Num=128\n"), 0, 1, 0},
      {"Read_Area 256", Config(1) + PlateSection(1, "Read_Area=256\n"), 1, 0, 0},
      {"Write_Area 256", Config(1) + PlateSection(1, "Write_Area=256\n"), 1, 0, 0},
      {"Read_Area 65546 is stored as 10", Config(1) + PlateSection(1, Areas(65546, 0)), 0, 1, 0},
      {"failure after loaded entries: none stays in use",
       Config(3) + StationSection(1, 1, 2) + PlateSection(2, Areas(1, 1)) + StationSection(3, 0, 2), 1, 0, 0},
      {"no slave", Config(0), 0, 0, 0},
      {"SlaveNum negative", Config(-1) + StationSection(1, 0, 0), 0, 0, 0},
      {"a missing section reads as a station without CC_No", Config(2) + PlateSection(1, Areas(1, 1)), 1, 0, 0},
  };
  ExpectLoads(cases);
}

TEST_F(InitIodbTest, RefusedPlateSlaveKeepsWhatItRead) {
  ASSERT_EQ(Init(Config(1) + PlateSection(1, "StartPort_No=4\nDI_Num=300\nDO_Num=3\nAI_Num=129\nAO_Num=5\n")), 1);
  const PlateSlave& slave = Db().PlateSlaves[0];
  EXPECT_EQ(slave.StartPort, 4);
  EXPECT_EQ(slave.DiNum, 44);
  EXPECT_EQ(slave.DoNum, 3);
  EXPECT_EQ(slave.AiNum, 129);
  EXPECT_EQ(slave.AoNum, 0);  // never read: the load stopped at AI_Num
  EXPECT_EQ(PlateSlaves(), 0);
  EXPECT_EQ(Workers(), 0u);
}

// No worker serves the plate slave read before the refusal, so it must not
// answer as a good plate whose inputs stay 0.
TEST_F(InitIodbTest, RefusedLoadAnswersForNoSlave) {
  ASSERT_EQ(Init(Config(2) + PlateSection(1, "StartPort_No=1\nPlate_No=0\nAI_Num=4\n") + StationSection(2, 0, 2)),
            1);
  EXPECT_EQ(Db().PlateSlaves[0].AiNum, 4);  // read, but not in use
  uint16_t value = 0x5A5A;
  EXPECT_EQ(GetAiAD(0x1000, &value), 1);
  EXPECT_EQ(value, 0x5A5A);
  std::vector<uint8_t> check(32, 0);
  EXPECT_EQ(IOStationCheck(1, check.data()), 0);
  EXPECT_EQ(check, std::vector<uint8_t>(32, 0xFF));
  std::vector<uint8_t> record(552, 0);
  EXPECT_EQ(SinglePlateRequest(1, 0, record.data()), 0);
  EXPECT_EQ(Workers(), 0u);
}

// The card's areas end at 1536 bytes; a station takes 112 bytes on each side.
TEST_F(InitIodbTest, SlavesMustFitTheCardAreas) {
  std::string six_full;  // 6 x 255 = 1530 input bytes
  for (int n = 1; n <= 6; ++n) six_full += PlateSection(n, Areas(255, 0));
  std::string thirteen_stations;  // 13 x 112 = 1456 bytes on each side
  for (int n = 1; n <= 13; ++n) thirteen_stations += StationSection(n, n, 1 + n % 8);
  const LoadCase cases[] = {
      {"input area filled exactly", Config(7) + six_full + PlateSection(7, Areas(6, 0)), 0, 7, 0},
      {"input area passed by one byte", Config(7) + six_full + PlateSection(7, Areas(7, 0)), 1, 0, 0},
      {"output area passed by one byte",
       Config(7) + PlateSection(1, Areas(0, 255)) + PlateSection(2, Areas(0, 255)) + PlateSection(3, Areas(0, 255)) +
           PlateSection(4, Areas(0, 255)) + PlateSection(5, Areas(0, 255)) + PlateSection(6, Areas(0, 255)) +
           PlateSection(7, Areas(0, 7)),
       1, 0, 0},
      {"thirteen stations fit", Config(13) + thirteen_stations, 0, 0, 13},
      {"fourteenth station does not", Config(14) + thirteen_stations + StationSection(14, 1, 2), 1, 0, 0},
      {"plate slave after stations, exact", Config(14) + thirteen_stations + PlateSection(14, Areas(80, 80)), 0, 1, 13},
      {"plate slave after stations, over", Config(14) + thirteen_stations + PlateSection(14, Areas(80, 81)), 1, 0, 0},
      {"station after plate slaves, over", Config(7) + six_full + StationSection(7, 1, 2), 1, 0, 0},
  };
  ExpectLoads(cases);
}

TEST_F(InitIodbTest, SeventeenthStationIsRefused) {
  std::string ini = Config(17);
  for (int n = 1; n <= 17; ++n) ini += StationSection(n, n, 2);
  EXPECT_EQ(Init(ini), 1);
  EXPECT_EQ(Stations(), 0);
  EXPECT_EQ(Workers(), 0u);
  EXPECT_EQ(Db().CcStations[13].CcNo, 14);  // read, then refused: the card's areas are full before the table is
  EXPECT_EQ(Db().CcStations[14].CcNo, 0);
  EXPECT_EQ(Db().CcStations[15].CcNo, 0);
}

TEST_F(InitIodbTest, FullStationTableTakesNoMoreStations) {
  // The table can only be full if the card's areas were larger; the load
  // still writes nothing past it.
  Db().CcStationCount.set(cc_stations_max);
  dir_.Write("ProfibusDrv.ini", Config(1) + StationSection(1, 1, 2));
  EXPECT_EQ(LoadConfiguration(1, 8), load_failed);
  EXPECT_EQ(Stations(), 0);
  EXPECT_EQ(Db().CcStations[cc_stations_max - 1].CcNo, 0);
  EXPECT_EQ(Workers(), 0u);
}

TEST_F(InitIodbTest, SecondCallIsRefusedAndChangesNothing) {
  ASSERT_EQ(Init(Config(1) + StationSection(1, 1, 2)), 0);
  std::size_t workers = Workers();
  HostStatusBlock other_host{};
  IodbDescriptor second{};
  second.first_station = 3;
  second.last_station = 4;
  second.host_status = &other_host;
  dir_.Write("ProfibusDrv.ini", Config(2) + StationSection(1, 1, 3) + StationSection(2, 2, 3));
  EXPECT_EQ(InitIODB(&second), 1);
  EXPECT_EQ(second.loaded, 0);
  EXPECT_EQ(Db().FirstStation.get(), 1);
  EXPECT_EQ(Db().LastStation.get(), 8);
  EXPECT_EQ(Db().HostStatus.get(), &host_);
  EXPECT_EQ(Stations(), 1);
  EXPECT_EQ(Db().CcStations[0].StartPort, 2);
  EXPECT_EQ(Workers(), workers);
}

TEST_F(InitIodbTest, SecondCallAfterARefusalIsRefused) {
  ASSERT_EQ(Init(Config(1) + StationSection(1, 0, 2)), 1);
  EXPECT_EQ(Init(Config(1) + StationSection(1, 1, 2)), 1);
  EXPECT_EQ(Stations(), 0);
  EXPECT_EQ(Workers(), 0u);
}

TEST_F(InitIodbTest, MissingFileLoadsNoSlave) {
  EXPECT_EQ(InitIODB(&descriptor_), 0);
  EXPECT_EQ(PlateSlaves(), 0);
  EXPECT_EQ(Stations(), 0);
  EXPECT_EQ(Db().OffLineDelay, 2000u);
  EXPECT_EQ(Db().CheckOffLine, 0);
  EXPECT_EQ(Db().DebugWord.get(), 0);
  EXPECT_EQ(Workers(), 2u);  // the plate thread and the card thread run all the same
}

TEST_F(InitIodbTest, DescriptorIsReadAtItsOffsets) {
  // The host's record need not be aligned: place it at an odd address.
  alignas(8) uint8_t bytes[1 + sizeof(IodbDescriptor)] = {};
  uint8_t* record = bytes + 1;
  const uint16_t first = 2, last = 6, unused = 0xBEEF;
  HostStatusBlock* host = &host_;
  std::memcpy(record + 0, &first, 2);
  std::memcpy(record + 2, &last, 2);
  std::memcpy(record + 4, &unused, 2);
  std::memcpy(record + 6, &host, sizeof host);
  record[23] = 0x5A;
  dir_.Write("ProfibusDrv.ini", Config(1) + StationSection(1, 1, 9));  // refused: 9 is above the range
  EXPECT_EQ(InitIODB(record), 1);
  // Stored and marked whatever the outcome of the load.
  EXPECT_EQ(Db().FirstStation.get(), 2);
  EXPECT_EQ(Db().LastStation.get(), 6);
  EXPECT_EQ(Db().HostStatus.get(), &host_);
  EXPECT_EQ(record[22], 1);
  EXPECT_EQ(record[23], 0x5A);
  uint16_t unused_after;
  std::memcpy(&unused_after, record + 4, 2);
  EXPECT_EQ(unused_after, 0xBEEF);
  EXPECT_EQ(bytes[0], 0);
}

TEST_F(InitIodbTest, ConfigValues) {
  const struct {
    const char* name;
    std::string more;
    uint16_t check_offline;
    uint32_t offline_delay_ms;
  } cases[] = {
      {"defaults", "", 0, 2000},
      {"set", "CheckOffLine=1\nOffLineDelay=500\n", 1, 500},
      {"bits above 15 only", "CheckOffLine=0x10000\n", 0, 2000},
      {"low 16 bits kept", "CheckOffLine=0x12345\n", 0x2345, 2000},
      {"delay of -1", "OffLineDelay=-1\n", 0, 0xFFFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ResetIodbForTest();
    dir_.Write("ProfibusDrv.ini", Config(0, c.more));
    EXPECT_EQ(InitIODB(&descriptor_), 0);
    EXPECT_EQ(Db().CheckOffLine, c.check_offline);
    EXPECT_EQ(Db().OffLineDelay, c.offline_delay_ms);
  }
}

TEST_F(InitIodbTest, IniPathThatDoesNotFitRefusesTheConfiguration) {
  PlatformSetConfigDirectory(std::string(config_path_bytes - 16, 'd').c_str());
  EXPECT_EQ(InitIODB(&descriptor_), 1);
  EXPECT_EQ(descriptor_.loaded, 1);
  EXPECT_EQ(Workers(), 0u);
}

TEST_F(InitIodbTest, NullDescriptorIsRefused) {
  EXPECT_EQ(InitIODB(nullptr), 1);
  EXPECT_EQ(Db().InitCalled.get(), 0);
  EXPECT_EQ(Workers(), 0u);
}

}  // namespace
}  // namespace pb
