// Tables filled directly, without InitIODB or workers, and a byte image of
// the whole database to show what a host call changed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"

namespace pb::test {

constexpr uint16_t Address(int station, int plate, int point) {
  return static_cast<uint16_t>(station << 12 | plate << 8 | point);
}

struct Counts {
  uint8_t ai, di, ao, do_;
};

// Entries appended to the tables, the counts raised to match.
inline PlateSlave& AddPlateSlave(uint16_t start_port, uint16_t plate_no, Counts counts, uint16_t status = 0) {
  Iodb& db = Db();
  const int index = db.PlateSlaveCount.get();
  PlateSlave& slave = db.PlateSlaves[index];
  slave.Type = 0x89;
  slave.StartPort = start_port;
  slave.PlateNo = plate_no;
  slave.Status.set(status);
  slave.AiNum = counts.ai;
  slave.DiNum = counts.di;
  slave.AoNum = counts.ao;
  slave.DoNum = counts.do_;
  db.PlateSlaveCount.set(index + 1);
  return slave;
}

inline CcStation& AddStation(uint8_t start_port, uint16_t station_id, uint16_t offline = 0, uint8_t cc_no = 1) {
  Iodb& db = Db();
  const int index = db.CcStationCount.get();
  CcStation& station = db.CcStations[index];
  station.StartPort = start_port;
  station.CcNo = cc_no;
  station.StationId.set(station_id);
  station.InputsRead.set(station_id != 0 ? 1 : 0);  // as after its first input block
  station.Offline.set(offline);
  station.OutputBase = output_base_register;
  db.CcStationCount.set(index + 1);
  return station;
}

inline StationPlate& AddPlate(CcStation& station, uint16_t plate_no, uint8_t type, Counts counts,
                              uint8_t status = 0) {
  const int index = station.PlateCount.get();
  StationPlate& plate = station.Plates[index];
  plate.PlateNo.set(plate_no);
  plate.Type.set(type);
  plate.AiCount.set(counts.ai);
  plate.DiCount.set(counts.di);
  plate.AoCount.set(counts.ao);
  plate.DoCount.set(counts.do_);
  plate.Status.set(status);
  station.PlateCount.set(static_cast<uint16_t>(index + 1));
  return plate;
}

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override { Clear(); }

  // Back to an empty database, the host's record attached and zero.
  void Clear() {
    ResetIodbForTest();
    host_ = HostStatusBlock{};
    Db().HostStatus.set(&host_);
  }

  HostStatusBlock host_{};
};

// The database's bytes at construction, to compare with later.
class DbSnapshot {
 public:
  DbSnapshot() : bytes_(Bytes(), Bytes() + sizeof(Iodb)) {}

  struct Field {
    const void* at;
    std::size_t size;
  };
  template <typename T>
  static Field Of(const T& field) {
    return Field{&field, sizeof field};
  }

  // Fails at the first byte that changed outside the fields allowed to change.
  void ExpectOnlyChanged(std::initializer_list<Field> allowed = {}) const {
    const uint8_t* now = Bytes();
    if (std::memcmp(now, bytes_.data(), bytes_.size()) == 0) return;
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      if (now[i] == bytes_[i]) continue;
      bool inside = false;
      for (const Field& field : allowed) {
        const auto* first = static_cast<const uint8_t*>(field.at);
        inside = inside || (now + i >= first && now + i < first + field.size);
      }
      if (!inside) {
        ADD_FAILURE() << "database byte " << i << " changed";
        return;
      }
    }
  }

 private:
  static const uint8_t* Bytes() { return reinterpret_cast<const uint8_t*>(&Db()); }
  std::vector<uint8_t> bytes_;
};

}  // namespace pb::test
