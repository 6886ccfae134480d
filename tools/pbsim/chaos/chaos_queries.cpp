// Queries (chaos_invariants.h): what GetPlInfo, IOStationCheck and
// SinglePlateRequest report agrees with the plant, byte for byte where the
// records fix it. Judged only where the plant's state is sure: a station
// never on the bus, or one silent for good and told offline, is offline; a
// healthy one (no fault of its own, of the card or the host, for as long as
// it needs to come back) told configured holds its current layout; a plate
// slave is as the INI gives it. Values and counters that move are left out.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

constexpr uint8_t plate_slave_type = 0x89, station_entry_type = 0x85, diagnostic_type = 0x40;
constexpr uint8_t none = 0xFF;
constexpr uint8_t driver_type_bit = 0x80;  // the master sets it on a station plate's type

std::string Bytes(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += Format(i == 0 ? "%02X" : " %02X", bytes[i]);
  return text;
}

constexpr uint8_t buffer_fill = 0x5A;  // what the host's buffer holds before a query

}  // namespace

// Each input of the plate read with GetAiAD / GetDiAD: the value where the
// call returned 0. Reads that a preemption came between are not compared,
// so the reads stop once one has held the host back (the clock moved): a
// plate of many points would otherwise hold the host's cycle back for one
// preemption after another, and the plant's changes with it.
ChaosRunner::PointReads ChaosRunner::ReadPlateInputs(int number, int index, int ai_count, int di_count) {
  PointReads reads;
  if (number > 15) return reads;
  const uint32_t start = Now();
  for (int n = 0; n < ai_count && Now() == start; ++n) {
    uint16_t v = 0;
    const bool read = d_.GetAiAD(Address(number, index, n), &v) == 0;
    reads.ai.push_back(read ? std::optional<int32_t>(v) : std::nullopt);
  }
  for (int n = 0; n < di_count && Now() == start; ++n) {
    int32_t v = 0;
    const bool read = d_.GetDiAD(Address(number, index, n), &v) == 0;
    reads.di.push_back(read ? std::optional<int32_t>(v) : std::nullopt);
  }
  AfterCall();
  return reads;
}

// The record's values against the reads before and after it, where those
// agree: the analog inputs word by word, the digital inputs bit by bit
// (input c in bit c mod 8 of byte c div 8), and in the last byte of a packed
// field the bits above the count left as the buffer held them.
std::string ChaosRunner::RecordValuesDiffer(const uint8_t* record, int nai, int ndi, int nao, int ndo,
                                            const PointReads& before, const PointReads& after) const {
  auto agreed = [](const std::vector<std::optional<int32_t>>& b, const std::vector<std::optional<int32_t>>& a, size_t n) {
    return n < b.size() && n < a.size() && b[n] && a[n] && *b[n] == *a[n];
  };
  for (int n = 0; n < nai; ++n) {
    if (!agreed(before.ai, after.ai, static_cast<size_t>(n))) continue;
    const int has = record[8 + 2 * n] | record[9 + 2 * n] << 8;
    if (has != *before.ai[static_cast<size_t>(n)])
      return Format("ai%d is %d in the record, GetAiAD read %d before and after", n, has, *before.ai[static_cast<size_t>(n)]);
  }
  const int di_at = 8 + 2 * nai;
  for (int n = 0; n < ndi; ++n) {
    if (!agreed(before.di, after.di, static_cast<size_t>(n))) continue;
    const int has = record[di_at + n / 8] >> (n % 8) & 1;
    if (has != (*before.di[static_cast<size_t>(n)] != 0 ? 1 : 0))
      return Format("di%d is %d in the record (bit %d of byte %d), GetDiAD read %d before and after", n, has, n % 8,
                    di_at + n / 8, *before.di[static_cast<size_t>(n)]);
  }
  const int do_at = di_at + (ndi + 7) / 8 + 2 * nao;
  for (const auto& [at, count, name] : {std::tuple{di_at, ndi, "digital inputs"}, std::tuple{do_at, ndo, "digital outputs"}}) {
    if (count % 8 == 0) continue;
    const uint8_t above = static_cast<uint8_t>(0xFF << (count % 8));
    const uint8_t last = record[at + count / 8];
    if ((last & above) != (buffer_fill & above))
      return Format("the %s' last byte (byte %d) is 0x%02X: the bits above the %d counted were 0x%02X in the buffer",
                    name, at + count / 8, last, count, buffer_fill & above);
  }
  return "";
}

// A station's state where it is sure: on (configured, its layout current),
// off (offline), or unknown.
ChaosRunner::Truth ChaosRunner::StationSure(const StationState& s, uint32_t t) const {
  if (s.model == nullptr) return Truth::off;
  const MaskWatch& w = mask_watch_;
  const size_t i = static_cast<size_t>(EntryOf(s));
  if (w.gone_ms.size() != stations_.size()) return Truth::unknown;
  const uint32_t gone = w.gone_ms[i], offline = w.offline_since[i];
  if (gone != UINT32_MAX && offline != UINT32_MAX && offline >= gone + limits::reply_wait_ms + plan_.DelayMaxMs())
    return Truth::off;
  // A layout change need not show in the blocks as the driver reads them,
  // and then it keeps the plates it had: sure only for a station still in
  // its layout at power-on.
  const uint32_t online = w.not_offline_since[i];
  if (s.layout == 0 && online != UINT32_MAX && online < t && s.seen == "online" &&
      s.seen_identity == s.plan->layouts[s.layout].identity && !Excused(s, s.bounds.liveness_ms, t))
    return Truth::on;
  return Truth::unknown;
}

// A plate's status as the station last gave it with its configuration: the
// layout's, unless a window of other statuses began for it.
bool ChaosRunner::StatusSure(const StationState& s, const pb::sim::CcPlate& plate, uint32_t t) const {
  for (const ChaosFaultWindow& f : plan_.faults)
    if (f.fault == ChaosFault::plate_status && f.station >= 0 && &plan_.stations[static_cast<size_t>(f.station)] == s.plan &&
        f.plate_no == plate.plate_no && f.from_ms <= t)
      return false;
  return true;
}

// GetPlInfo, as the host read it for the stations' states: the count, and
// each sure station's block whole.
void ChaosRunner::CheckPlInfo(const uint8_t* info, uint16_t length, uint32_t t) {
  if (!card_running_ || queries_failed_) return;
  auto fail = [&](const std::string& why) {
    queries_failed_ = true;
    Fail(t, invariant::queries, "GetPlInfo: " + why);
  };
  if (length < 1 || info[0] != static_cast<uint8_t>(stations_.size()))
    return fail(Format("%u bytes, count byte %u for %zu stations", length, length ? info[0] : 0, stations_.size()));
  size_t at = 1;
  for (const StationState& s : stations_) {
    if (at + 2 > length) return fail(Format("%u bytes end before SLAVE%d's block", length, s.slave + 1));
    const bool offline = info[at] == none;
    const size_t block = offline ? 2 : at + 5 <= length ? 5 + 2 * static_cast<size_t>(info[at + 4]) : 5;
    if (at + block > length) return fail(Format("%u bytes end inside SLAVE%d's block", length, s.slave + 1));
    std::vector<uint8_t> want;
    const Truth sure = StationSure(s, t);
    if (sure == Truth::off) {
      want = {none, static_cast<uint8_t>(s.plan->start_port)};
    } else if (sure == Truth::on) {
      const uint16_t identity = s.plan->layouts[s.layout].identity;
      want = {static_cast<uint8_t>(s.plan->cc_no), static_cast<uint8_t>(s.plan->start_port),
              static_cast<uint8_t>(identity & 0xFF), static_cast<uint8_t>(identity >> 8),
              static_cast<uint8_t>(s.current.size())};
      for (int uid : s.current) {
        const pb::sim::CcPlate& p = s.plates[static_cast<size_t>(uid)].plate;
        want.push_back(p.plate_no);
        want.push_back(static_cast<uint8_t>(p.type | driver_type_bit));
      }
    }
    if (!want.empty() && (block != want.size() || !std::equal(want.begin(), want.end(), info + at)))
      return fail(Format("SLAVE%d's block is %s, the plant's %s", s.slave + 1, Bytes(info + at, block).c_str(),
                         Bytes(want.data(), want.size()).c_str()));
    at += block;
  }
  if (at != length) fail(Format("%u bytes, the blocks take %zu", length, at));
}

// IOStationCheck and SinglePlateRequest of one station number and plate
// index a look, drawn from the run's own stream.
void ChaosRunner::CheckQueries(uint32_t t) {
  t = std::max(t, Now());  // the checks before this one call the driver
  if (!card_running_ || queries_failed_) return;
  const int number = static_cast<int>(query_random_.Below(17));
  const int index = static_cast<int>(query_random_.Below(16));
  CheckStationCheck(number, t);
  if (!queries_failed_) CheckPlateRequest(number, index, t);
}

void ChaosRunner::CheckStationCheck(int number, uint32_t t) {
  // What the answer must be, where every part of it is sure.
  uint8_t want[32];
  std::fill(std::begin(want), std::end(want), none);
  bool found = false;
  uint16_t result = 0;
  bool sure = true;
  for (const PlateSlaveState& p : plate_slaves_) {
    if (p.plan->station_no != number) continue;
    const Truth bus_offline = BusOfflineAt(t);
    if (bus_offline == Truth::unknown) sure = false;
    if (bus_offline != Truth::off) continue;
    found = true;
    if (p.plan->plate_no < 16) {
      want[2 * p.plan->plate_no] = plate_slave_type;
      want[2 * p.plan->plate_no + 1] = 0;
    }
  }
  for (const StationState& s : stations_) {
    if (!(s.plan->start_port <= number && number < s.plan->start_port + 2)) continue;
    const Truth state = StationSure(s, t);
    if (state == Truth::unknown) sure = false;
    if (state != Truth::on) continue;
    if (number == s.plan->start_port) {
      want[0] = station_entry_type;
      want[1] = 0;
    }
    for (int uid : s.current) {
      const pb::sim::CcPlate& p = s.plates[static_cast<size_t>(uid)].plate;
      const int q = p.plate_no - 16 * (number - s.plan->start_port);
      if (q < 0 || q > 15) continue;
      want[2 * q] = static_cast<uint8_t>(p.type | driver_type_bit);
      if (!StatusSure(s, p, t)) sure = false;
      want[2 * q + 1] = p.status;
    }
    found = true;
  }
  if (!sure) return;
  result = found ? 32 : 0;
  uint8_t got[32];
  std::fill(std::begin(got), std::end(got), buffer_fill);
  const uint32_t switches = preemptions_.Switches();
  const uint16_t answer = d_.IOStationCheck(static_cast<uint16_t>(number), got);
  AfterCall();
  // The plant may have moved on while the call was held back; a station
  // thread held in the middle of taking its plates leaves the call to say so.
  if (preemptions_.Switches() != switches || preemptions_.LibraryThreadHeld(t, Now())) return;
  if (answer == result && std::equal(std::begin(want), std::end(want), got)) return;
  queries_failed_ = true;
  Fail(t, invariant::queries,
       Format("IOStationCheck(%d) = %u with %s, the plant's %u with %s", number, answer, Bytes(got, 32).c_str(), result,
              Bytes(want, 32).c_str()));
}

void ChaosRunner::CheckPlateRequest(int number, int index, uint32_t t) {
  // The record's head (type, status, counts) and its length; a station's
  // diagnostic header without its counters.
  std::vector<uint8_t> head;
  size_t length = 0;
  const PlateSlaveState* slave = nullptr;
  int slaves = 0;
  for (const PlateSlaveState& p : plate_slaves_)
    if (p.plan->station_no == number && p.plan->plate_no == index) {
      slave = &p;
      ++slaves;
    }
  if (slaves > 1) return;  // which one answers is the driver's choice
  const StationState* diagnostic = nullptr;
  const StationState* covering = nullptr;
  for (const StationState& s : stations_) {
    if (diagnostic == nullptr && covering == nullptr && s.plan->start_port == number && index == 0) diagnostic = &s;
    if (diagnostic == nullptr && covering == nullptr && s.plan->start_port <= number && number < s.plan->start_port + 2)
      covering = &s;
  }
  auto record = [&](uint8_t type, uint8_t status, int ai, int di, int ao, int do_) {
    head = {type, status, static_cast<uint8_t>(ai), static_cast<uint8_t>(di), static_cast<uint8_t>(ao),
            static_cast<uint8_t>(do_), 0, 0};
    length = 8 + 2 * static_cast<size_t>(ai) + static_cast<size_t>(di + 7) / 8 + 2 * static_cast<size_t>(ao) +
             static_cast<size_t>(do_ + 7) / 8;
  };
  uint16_t result = 0;
  if (slave != nullptr) {
    record(plate_slave_type, 0, slave->plan->ai, slave->plan->di, slave->plan->ao, slave->plan->do_);
  } else if (diagnostic != nullptr) {
    const Truth state = StationSure(*diagnostic, t);
    if (state == Truth::unknown) return;
    const uint16_t id = state == Truth::on ? diagnostic->plan->layouts[diagnostic->layout].identity : 0;
    head = {diagnostic_type, 0, 6, 0, 0, 0, 0, 0, static_cast<uint8_t>(id & 0xFF), static_cast<uint8_t>(id >> 8)};
    length = 20;
  } else if (covering != nullptr) {
    const Truth state = StationSure(*covering, t);
    if (state == Truth::unknown) return;
    if (state == Truth::on) {
      const int plate_no = index + 16 * (number - covering->plan->start_port);
      int matches = 0;
      for (int uid : covering->current) {
        const pb::sim::CcPlate& p = covering->plates[static_cast<size_t>(uid)].plate;
        if (p.plate_no != plate_no) continue;
        if (++matches > 1 || !StatusSure(*covering, p, t)) return;  // a second match: the driver's choice
        record(static_cast<uint8_t>(p.type | driver_type_bit), p.status, p.ai_count, 16 * p.di_words, p.ao_count,
               16 * p.do_words);
      }
    }
  }
  result = static_cast<uint16_t>(length);
  // A plate's inputs as the host reads them point by point, right before
  // and right after the record.
  // The host's reads reach a plate slave only while the bus surely runs.
  const bool plate_record = head.size() == 8 && head[0] != diagnostic_type &&
                            (slave == nullptr || BusOfflineAt(t) == Truth::off);
  PointReads reads_before, reads_after;
  const uint32_t reads_switches = preemptions_.Switches();
  if (plate_record) reads_before = ReadPlateInputs(number, index, head[2], head[3]);
  uint8_t got[552];
  std::fill(std::begin(got), std::end(got), buffer_fill);
  const uint32_t switches = preemptions_.Switches();
  const uint16_t answer = d_.SinglePlateRequest(static_cast<uint16_t>(number), static_cast<uint16_t>(index), got);
  AfterCall();
  if (preemptions_.Switches() != switches || preemptions_.LibraryThreadHeld(t, Now())) return;
  if (plate_record) reads_after = ReadPlateInputs(number, index, head[2], head[3]);
  const bool reads_sure = preemptions_.Switches() == reads_switches && !preemptions_.LibraryThreadHeld(t, Now()) &&
                          (slave == nullptr || BusOfflineAt(Now()) == Truth::off);
  bool same = answer == result && std::equal(head.begin(), head.end(), got);
  if (same && plate_record && reads_sure) {
    const std::string why = RecordValuesDiffer(got, head[2], head[3], head[4], head[5], reads_before, reads_after);
    if (!why.empty()) {
      queries_failed_ = true;
      Fail(t, invariant::queries, Format("SinglePlateRequest(%d, %d): ", number, index) + why);
      return;
    }
  }
  // The header's reserved words are 0.
  if (diagnostic != nullptr && slave == nullptr) same = same && got[14] == 0 && got[15] == 0 && got[16] == 0 && got[17] == 0;
  if (same) return;
  queries_failed_ = true;
  Fail(t, invariant::queries,
       Format("SinglePlateRequest(%d, %d) = %u beginning %s, the plant's %u beginning %s", number, index, answer,
              Bytes(got, std::min<size_t>(std::max<size_t>(head.size(), 8), 20)).c_str(), result,
              Bytes(head.data(), head.size()).c_str()));
}

}  // namespace pbsim::chaos_run
