#include "tools/pbsim/chaos/chaos_plan.h"

#include <algorithm>
#include <numeric>

#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

uint64_t ChaosRandom::Next() {
  uint64_t x = (state_ += 0x9E3779B97F4A7C15ull);
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

uint32_t ChaosRandom::Below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(Next() % n); }

int ChaosRandom::Between(int lo, int hi) { return lo + static_cast<int>(Below(static_cast<uint32_t>(hi - lo + 1))); }

bool ChaosRandom::Chance(int percent) { return Below(100) < static_cast<uint32_t>(percent); }

uint16_t ChaosDataWord(ChaosRandom& random) {
  uint16_t word = static_cast<uint16_t>(random.Next());
  if ((word & chaos_marker_bits) == chaos_marker_bits) word = static_cast<uint16_t>(word & ~(0x4000u << random.Below(2)));
  return word;
}

namespace {

constexpr int chaos_stations_max = 13;
constexpr int ini_station_bytes = limits::station_window_bytes;

// A point count of one kind: mostly none or a few, now and then up to the limit.
int Count(ChaosRandom& r, int small, int max) {
  const uint32_t pick = r.Below(100);
  if (pick < 55) return 0;
  if (pick < 88) return r.Between(1, small);
  if (pick < 96) return r.Between(small, max);
  return max;
}

pb::sim::CcPlate RandomPlate(ChaosRandom& r, int plate_no) {
  pb::sim::CcPlate plate;
  plate.plate_no = static_cast<uint8_t>(plate_no);
  plate.type = static_cast<uint8_t>(r.Below(0x80));
  plate.ai_count = static_cast<uint8_t>(Count(r, 8, limits::points_per_kind_max));
  plate.di_words = static_cast<uint8_t>(Count(r, 1, limits::points_per_kind_max / 16));
  plate.ao_count = static_cast<uint8_t>(Count(r, 8, limits::points_per_kind_max));
  plate.do_words = static_cast<uint8_t>(Count(r, 1, limits::points_per_kind_max / 16));
  if (r.Chance(8)) plate.status = r.Chance(50) ? pb::sim::plate_status_faulted : static_cast<uint8_t>(r.Between(1, 0x7F));
  return plate;
}

int InputRegisters(const std::vector<pb::sim::CcPlate>& plates) {
  int n = 3;
  for (const auto& p : plates) n += p.ai_count + p.di_words;
  return n;
}
int OutputRegisters(const std::vector<pb::sim::CcPlate>& plates) {
  int n = 3;
  for (const auto& p : plates) n += p.ao_count + p.do_words;
  return n;
}

// Keeps the output block writable (899 registers at most) and the input
// block of a size that a run covers in reasonable time.
void Bound(std::vector<pb::sim::CcPlate>& plates) {
  constexpr int input_registers_max = 1200;
  for (auto& p : plates) {
    while (OutputRegisters(plates) > limits::output_block_registers_max && p.ao_count > 0)
      p.ao_count = static_cast<uint8_t>(p.ao_count / 2);
    while (InputRegisters(plates) > input_registers_max && p.ai_count > 0) p.ai_count = static_cast<uint8_t>(p.ai_count / 2);
  }
}

// An input block of whole requests: analog inputs added to the plates until
// its registers are a multiple of the registers a request moves (where the
// plates have room for them).
void FillToChunks(std::vector<pb::sim::CcPlate>& plates) {
  constexpr int chunk = limits::registers_per_request_max;
  int missing = (chunk - InputRegisters(plates) % chunk) % chunk;
  for (auto& p : plates) {
    const int add = std::min(missing, limits::points_per_kind_max - p.ai_count);
    p.ai_count = static_cast<uint8_t>(p.ai_count + add);
    missing -= add;
  }
}

int FreshPlateNumber(ChaosRandom& r, const std::vector<pb::sim::CcPlate>& plates) {
  for (int tries = 0; tries < 64; ++tries) {
    int n = r.Chance(4) ? r.Between(32, 255) : r.Between(0, 31);
    if (std::none_of(plates.begin(), plates.end(), [&](const auto& p) { return p.plate_no == n; })) return n;
  }
  return r.Between(0, 255);
}

uint16_t Identity(ChaosRandom& r, uint16_t unlike) {
  for (;;) {
    const uint16_t id = static_cast<uint16_t>(chaos_marker_bits | r.Below(0x4000));
    if ((id & 0xFF) != (unlike & 0xFF)) return id;
  }
}

std::string Numbers(const std::vector<int>& numbers) {
  std::string text;
  for (int n : numbers) text += (text.empty() ? "" : ", ") + std::to_string(n);
  return text;
}

// A new layout from the last one: plates added, removed or reordered.
ChaosLayout ChangeLayout(ChaosRandom& r, const std::vector<ChaosLayout>& earlier, uint32_t at_ms) {
  const ChaosLayout& last = earlier.back();
  ChaosLayout next;
  next.at_ms = at_ms;
  std::vector<pb::sim::CcPlate> plates = last.plates;
  const uint32_t what = r.Below(3);
  std::vector<int> touched;
  if (what == 0 && plates.size() < static_cast<size_t>(limits::station_plates_max)) {
    const int add = r.Between(1, std::min<int>(3, limits::station_plates_max - static_cast<int>(plates.size())));
    for (int i = 0; i < add; ++i) {
      pb::sim::CcPlate plate = RandomPlate(r, FreshPlateNumber(r, plates));
      touched.push_back(plate.plate_no);
      plates.insert(plates.begin() + r.Below(static_cast<uint32_t>(plates.size() + 1)), plate);
    }
    next.why = "plates " + Numbers(touched) + " added";
  } else if (what == 1 && !plates.empty()) {
    const int remove = r.Between(1, std::min<int>(3, static_cast<int>(plates.size())));
    for (int i = 0; i < remove; ++i) {
      const size_t at = r.Below(static_cast<uint32_t>(plates.size()));
      touched.push_back(plates[at].plate_no);
      plates.erase(plates.begin() + static_cast<long>(at));
    }
    next.why = "plates " + Numbers(touched) + " removed";
  } else {
    for (size_t i = plates.size(); i > 1; --i) std::swap(plates[i - 1], plates[r.Below(static_cast<uint32_t>(i))]);
    next.why = "plates reordered";
  }
  Bound(plates);
  next.plates = pb::sim::LayOutPlates(std::move(plates));
  // A layout whose blocks have a length that an earlier layout with the same
  // identity had is not told apart by where its closing markers sit (the
  // master may have missed the layouts in between), so the firmware gives it
  // an identity whose low byte no earlier layout had.
  bool same_lengths = false;
  for (const ChaosLayout& e : earlier)
    same_lengths = same_lengths || (e.identity == last.identity &&
                                    (InputRegisters(next.plates) == InputRegisters(e.plates) ||
                                     OutputRegisters(next.plates) == OutputRegisters(e.plates)));
  next.identity = last.identity;
  if (same_lengths || r.Chance(30)) {
    for (bool fresh = false; !fresh;) {
      next.identity = Identity(r, last.identity);
      fresh = std::none_of(earlier.begin(), earlier.end(),
                           [&](const ChaosLayout& e) { return (e.identity & 0xFF) == (next.identity & 0xFF); });
    }
  }
  if (next.identity != last.identity) next.why += Format(", identity 0x%04X", next.identity);
  return next;
}

uint32_t Window(ChaosRandom& r) {
  return static_cast<uint32_t>(r.Chance(60) ? r.Between(100, 3000) : r.Between(3000, 15000));
}

}  // namespace

ChaosPlan ExpandSeed(uint64_t seed, uint32_t duration_ms) {
  ChaosRandom r(seed * 0x2545F4914F6CDD1Dull + 1);
  ChaosRandom chunks(seed * 0x2545F4914F6CDD1Dull + 0xc4a);
  ChaosPlan plan;
  plan.seed = seed;
  plan.heal_ms = duration_ms;
  plan.check_offline = r.Chance(70) ? 1 : 0;
  // Down passes come a pass after the last good one, then 100 ms apart:
  // delays of whole 100 ms, and of those and a pass, meet them exactly.
  const uint32_t delay_kind = r.Below(4), hundreds = static_cast<uint32_t>(r.Between(0, 60)) * limits::bus_down_pause_ms;
  plan.offline_delay_ms = delay_kind == 0 ? limits::offline_delay_default_ms
                          : delay_kind < 3 ? hundreds + (delay_kind == 2 ? limits::card_pass_ms : 0)
                                           : static_cast<uint32_t>(r.Between(0, 6000));

  ChaosCard& card = plan.card;
  card.flags_dirty = r.Chance(20);
  card.resets_ignored = card.flags_dirty && r.Chance(30) ? 1 : 0;
  card.startups_ignored = r.Chance(15) ? r.Between(1, 2) : 0;
  if (r.Chance(15)) {
    card.busy_messages = r.Between(1, 4);
    card.busy_ms = static_cast<uint32_t>(r.Between(100, 3000));
  }
  card.bus_cycle_ms = static_cast<uint32_t>(r.Between(1, 4));

  // Stations at random StartPorts, in random table order: numbers covered
  // twice are decided by the lookup rules.
  const int station_count = r.Between(1, chaos_stations_max);
  for (int i = 0; i < station_count; ++i) {
    ChaosStation station;
    station.start_port = r.Between(plan.first_station, plan.last_station);
    station.cc_no = r.Between(1, 126);
    station.present = !r.Chance(8);
    ChaosLayout first;
    first.identity = Identity(r, 0);
    const uint32_t size = r.Below(100);
    const int plates = size < 10 ? 0 : size < 60 ? r.Between(1, 4) : size < 85 ? r.Between(5, 16) : r.Between(17, 32);
    std::vector<pb::sim::CcPlate> list;
    for (int j = 0; j < plates; ++j) {
      int number = FreshPlateNumber(r, list);
      if (!list.empty() && r.Chance(5)) number = list[r.Below(static_cast<uint32_t>(list.size()))].plate_no;
      list.push_back(RandomPlate(r, number));
    }
    // Blocks that end on a request's last register, and a station that
    // restarts, drawn on a stream of their own so that the rest of the plan
    // stays as the seed had it: five plates make a configuration block of
    // one whole request; an input block filled to whole requests.
    if (chunks.Chance(8)) {
      list.resize(5);
      for (size_t j = static_cast<size_t>(plates); j < list.size(); ++j)
        list[j] = RandomPlate(chunks, FreshPlateNumber(chunks, list));
    }
    Bound(list);
    if (chunks.Chance(20)) FillToChunks(list);
    station.forgets_outputs = chunks.Chance(50);
    first.plates = pb::sim::LayOutPlates(std::move(list));
    first.why = "at power-on";
    station.layouts.push_back(std::move(first));
    const int changes = r.Chance(40) ? r.Between(1, 3) : 0;
    std::vector<uint32_t> at;
    for (int c = 0; c < changes; ++c) at.push_back(r.Below(duration_ms));
    std::sort(at.begin(), at.end());
    for (uint32_t t : at) station.layouts.push_back(ChangeLayout(r, station.layouts, std::max<uint32_t>(t, 1)));
    plan.stations.push_back(std::move(station));
  }

  // Plate slaves in the bytes the stations leave of the card's areas.
  int input_left = limits::card_area_bytes - ini_station_bytes * station_count;
  int output_left = input_left;
  const int slave_count = r.Chance(40) ? 0 : r.Between(1, limits::plate_slaves_max);
  for (int i = 0; i < slave_count; ++i) {
    ChaosPlateSlave s;
    s.station_no = r.Between(0, 15);
    s.plate_no = r.Chance(5) ? r.Between(16, 40) : r.Between(0, 15);
    s.ai = Count(r, 8, 64);
    // Digital counts of any size: a packed field's last byte may be part used.
    s.di = Count(r, 20, 128);
    s.ao = Count(r, 8, 64);
    s.do_ = Count(r, 20, 128);
    const int in_needed = 2 * s.ai + (s.di + 7) / 8, out_needed = 2 * s.ao + (s.do_ + 7) / 8;
    s.read_area = std::min(limits::plate_slave_area_bytes_max, in_needed + (r.Chance(30) ? r.Between(0, 8) : 0));
    s.write_area = std::min(limits::plate_slave_area_bytes_max, out_needed + (r.Chance(30) ? r.Between(0, 8) : 0));
    if (s.read_area > input_left || s.write_area > output_left) break;
    input_left -= s.read_area;
    output_left -= s.write_area;
    s.present = !r.Chance(8);
    plan.plate_slaves.push_back(s);
  }
  for (int i = 0; i < station_count; ++i) plan.order.push_back({true, i});
  for (size_t i = 0; i < plan.plate_slaves.size(); ++i) plan.order.push_back({false, static_cast<int>(i)});
  for (size_t i = plan.order.size(); i > 1; --i) std::swap(plan.order[i - 1], plan.order[r.Below(static_cast<uint32_t>(i))]);
  // The load stops at the sixteenth plate slave: nothing may follow it.
  if (plan.plate_slaves.size() == static_cast<size_t>(limits::plate_slaves_max)) {
    size_t last = 0;
    for (size_t n = 0; n < plan.order.size(); ++n)
      if (!plan.order[n].station) last = n;
    std::rotate(plan.order.begin() + static_cast<long>(last), plan.order.begin() + static_cast<long>(last) + 1,
                plan.order.end());
  }

  // Faults: some seeds have none, most a handful.
  const int fault_count = r.Chance(10) ? 0 : r.Between(1, 12);
  for (int f = 0; f < fault_count; ++f) {
    ChaosFaultWindow w;
    w.from_ms = r.Below(duration_ms);
    w.to_ms = std::min(duration_ms, w.from_ms + Window(r));
    w.station = static_cast<int>(r.Below(static_cast<uint32_t>(station_count)));
    const uint32_t kind = r.Below(100);
    if (kind < 14) {
      w.fault = ChaosFault::silent;
    } else if (kind < 16) {
      w.fault = ChaosFault::silent_for_good;
      w.to_ms = UINT32_MAX;
    } else if (kind < 34) {
      w.fault = ChaosFault::reply;
      static constexpr pb::sim::ReplyFault kinds[] = {pb::sim::ReplyFault::kBadCrc, pb::sim::ReplyFault::kWrongAddress,
                                                      pb::sim::ReplyFault::kWrongFunction,
                                                      pb::sim::ReplyFault::kWrongSequence};
      w.reply_fault = kinds[r.Below(4)];
      // Either byte of the CRC, by a draw the plan has made already: the seeds stay as they were.
      if (w.reply_fault == pb::sim::ReplyFault::kBadCrc && (w.from_ms & 1) != 0) w.reply_fault = pb::sim::ReplyFault::kBadCrcLow;
      static constexpr uint8_t functions[] = {pb::sim::any_function, pb::sim::function_read_block,
                                              pb::sim::function_write_block, pb::sim::function_station_command};
      w.function = functions[r.Below(4)];
    } else if (kind < 44) {
      w.fault = ChaosFault::latency;
      w.value = r.Chance(70) ? r.Between(1, 400) : r.Between(400, 2600);
    } else if (kind < 52) {
      w.fault = ChaosFault::markers;
      static constexpr pb::sim::InputMarkerFault kinds[] = {pb::sim::InputMarkerFault::kWrongLowByte,
                                                            pb::sim::InputMarkerFault::kLastDiffers,
                                                            pb::sim::InputMarkerFault::kOtherHighByte};
      w.marker_fault = kinds[r.Below(3)];
    } else if (kind < 60) {
      w.fault = ChaosFault::plate_status;
      const auto& plates = plan.stations[static_cast<size_t>(w.station)].layouts.front().plates;
      w.plate_no = plates.empty() ? 0 : plates[r.Below(static_cast<uint32_t>(plates.size()))].plate_no;
      w.value = r.Chance(50) ? pb::sim::plate_status_faulted : r.Between(1, 0x7F);
    } else if (kind < 70) {
      w.fault = ChaosFault::bus_down;
      // Now and then an outage that passes "OffLineDelay" by little.
      if (r.Chance(40)) w.to_ms = std::min(duration_ms, w.from_ms + plan.offline_delay_ms + r.Between(0, 250));
    } else if (kind < 80) {
      w.fault = ChaosFault::grants;
      w.value = r.Chance(50) ? -1 : r.Between(1, 12);
      w.area = "iob"[r.Below(3)];
    } else if (kind < 88) {
      w.fault = ChaosFault::hold;
    } else if (kind < 94) {
      w.fault = ChaosFault::heartbeat_stall;
    } else {
      w.fault = kind < 97 ? ChaosFault::outputs_forbidden : ChaosFault::outputs_blocked;
    }
    if (w.fault == ChaosFault::bus_down || w.fault == ChaosFault::grants || w.fault == ChaosFault::hold ||
        w.fault == ChaosFault::heartbeat_stall || w.fault == ChaosFault::outputs_forbidden ||
        w.fault == ChaosFault::outputs_blocked)
      w.station = -1;
    plan.faults.push_back(w);
  }
  // Half the plans that supervise the bus have an outage that passes "OffLineDelay" by little.
  if (plan.check_offline != 0 && r.Chance(50)) {
    const uint32_t from = r.Below(duration_ms / 2);
    plan.faults.push_back({ChaosFault::bus_down, from, std::min(duration_ms, from + plan.offline_delay_ms + r.Between(0, 250))});
  }
  std::stable_sort(plan.faults.begin(), plan.faults.end(),
                   [](const ChaosFaultWindow& a, const ChaosFaultWindow& b) { return a.from_ms < b.from_ms; });

  const int bursts = r.Between(1, 4);
  for (int b = 0; b < bursts; ++b) {
    ChaosHostBurst burst;
    burst.from_ms = r.Below(duration_ms);
    burst.to_ms = std::min(duration_ms, burst.from_ms + static_cast<uint32_t>(r.Between(200, 20000)));
    burst.sets_per_s = r.Chance(30) ? r.Between(50, 400) : r.Between(1, 50);
    burst.commands_per_s = r.Chance(50) ? 0 : r.Between(1, 4);
    plan.bursts.push_back(burst);
  }
  plan.fault_flag_clear_every_ms = static_cast<uint32_t>(r.Between(100, 5000));
  plan.input_changes_per_s = static_cast<uint32_t>(r.Chance(20) ? r.Between(200, 2000) : r.Between(5, 200));
  plan.refresh_outputs = r.Chance(30) ? 0 : r.Between(1, 8);
  plan.second_host_percent = r.Chance(20) ? 0 : r.Between(50, 100);
  if (r.Chance(40))
    for (ChaosPlateSlave& s : plan.plate_slaves) s.toggling = s.ai > 0 && r.Chance(50);
  // Now and then a station whose configuration keeps changing, every 0.4 to
  // 1.5 s for a while. Never back to an earlier layout: the markers at the
  // ends of a block tell a read that spans a change only where the block
  // ends in another layout than it began.
  if (r.Chance(40)) {
    ChaosStation& s = plan.stations[r.Below(static_cast<uint32_t>(plan.stations.size()))];
    s.layouts.resize(1);
    uint32_t at = std::max<uint32_t>(1, r.Below(duration_ms / 2));
    const uint32_t until = std::min(duration_ms, at + static_cast<uint32_t>(r.Between(3000, 15000)));
    for (; at < until && s.layouts.size() < 40; at += static_cast<uint32_t>(r.Between(400, 1500)))
      s.layouts.push_back(ChangeLayout(r, s.layouts, at));
  }
  // Preemption in windows of 0.5 to 3 s, each from dense to sparse (about
  // every 2^4 to 2^14 points of a context) and from short to long (held back
  // up to 2^1 to 2^9 ms). Each window draws the contexts' priorities afresh,
  // so that in some the host is preempted often while the threads it waits
  // for are not; a window dense and long for the card thread starves the
  // plant for its while, and the next lets it recover.
  for (uint32_t from = 0; from < duration_ms; from += static_cast<uint32_t>(r.Between(500, 3000))) {
    ChaosInterleaving il;
    il.from_ms = from;
    il.seed = static_cast<uint32_t>(r.Next() >> 32);
    il.focus = static_cast<ChaosHostFocus>(r.Below(3));
    // A store held back long enough for its station to write its outputs
    // meets what the station did meanwhile: stores are held often and long.
    const bool stores = il.focus == ChaosHostFocus::stores;
    il.delay_max_ms = 1u << (stores ? r.Between(8, 10) : r.Between(1, 9));
    il.mean_points = 1u << (stores ? r.Between(2, 8) : r.Between(4, 14));
    plan.interleaving.push_back(il);
  }
  return plan;
}

uint32_t ChaosPlan::DelayMaxMs() const {
  uint32_t longest = 0;
  for (const ChaosInterleaving& il : interleaving) longest = std::max(longest, il.delay_max_ms);
  return longest;
}

std::string ChaosPlan::Ini() const {
  std::string ini = Format("; chaos seed %llu\n[CONFIG]\nSlaveNum=%zu\nCheckOffLine=%u\nOffLineDelay=%u\n",
                           static_cast<unsigned long long>(seed), order.size(), check_offline, offline_delay_ms);
  for (size_t n = 0; n < order.size(); ++n) {
    ini += Format("\n[SLAVE%zu]\n", n + 1);
    if (order[n].station) {
      const ChaosStation& s = stations[static_cast<size_t>(order[n].index)];
      ini += Format("Slave_Type=0\nCC_No=%d\nStartPort_No=%d\n", s.cc_no, s.start_port);
    } else {
      const ChaosPlateSlave& s = plate_slaves[static_cast<size_t>(order[n].index)];
      ini += Format("Slave_Type=1\nStartPort_No=%d\nPlate_No=%d\nDI_Num=%d\nDO_Num=%d\nAI_Num=%d\nAO_Num=%d\n"
                    "Read_Area=%d\nWrite_Area=%d\n",
                    s.station_no, s.plate_no, s.di, s.do_, s.ai, s.ao, s.read_area, s.write_area);
    }
  }
  return ini;
}

}  // namespace pbsim
