#include "tools/pbsim/chaos/chaos_plant_file.h"

#include <set>

#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

// After the heal the run goes on this long, for the card's start-up and the
// stations' recovery to show.
constexpr uint32_t after_heal_ms = 30000;

std::string Ms(uint32_t ms) { return FormatMs(ms); }

const char* ReplyFaultKind(pb::sim::ReplyFault fault) {
  switch (fault) {
    case pb::sim::ReplyFault::kBadCrc: return "bad_crc";
    case pb::sim::ReplyFault::kWrongAddress: return "wrong_address";
    case pb::sim::ReplyFault::kWrongFunction: return "wrong_function";
    case pb::sim::ReplyFault::kWrongSequence: return "wrong_sequence";
    case pb::sim::ReplyFault::kBadCrcLow:
    case pb::sim::ReplyFault::kNone: break;
  }
  return "";
}

// The plant file's text and what it leaves out.
struct Writer {
  const ChaosPlan& plan;
  std::string body;
  std::vector<std::string> left_out;

  void LeaveOut(std::string what) { left_out.push_back(std::move(what)); }

  // The station's SLAVEn name, for the comments.
  std::string SlaveName(int station_index) const {
    for (std::size_t n = 0; n < plan.order.size(); ++n)
      if (plan.order[n].station && plan.order[n].index == station_index) return Format("SLAVE%zu", n + 1);
    return "?";
  }

  bool SharesStartPort(int index) const {
    for (std::size_t k = 0; k < plan.stations.size(); ++k)
      if (static_cast<int>(k) != index && plan.stations[k].start_port == plan.stations[static_cast<std::size_t>(index)].start_port)
        return true;
    return false;
  }

  void Card() {
    const ChaosCard& c = plan.card;
    body += "\n[card]\n";
    if (c.flags_dirty) body += "needs_reset = true\n";
    if (c.resets_ignored > 0) body += Format("resets_ignored = %d\n", c.resets_ignored);
    if (c.startups_ignored > 0) body += Format("startups_ignored = %d\n", c.startups_ignored);
    body += Format("bus_cycle_ms = %u\n", c.bus_cycle_ms);
    if (c.busy_messages > 0)
      LeaveOut(Format("the card's mailbox takes its first %d messages %u ms late", c.busy_messages, c.busy_ms));
  }

  void Station(int index) {
    const ChaosStation& s = plan.stations[static_cast<std::size_t>(index)];
    const ChaosLayout& first = s.layouts.front();
    body += Format("\n[[station]]  # %s\nstart_port = %d\ncc_no = %d\nidentity = 0x%04X\n", SlaveName(index).c_str(),
                   s.start_port, s.cc_no, first.identity);
    if (!s.present) body += "present = false\n";
    std::set<int> numbers;
    for (const pb::sim::CcPlate& p : first.plates) {
      // A plant file names each plate_no once; the first of two keeps it.
      if (!numbers.insert(p.plate_no).second) {
        LeaveOut(Format("%s's second plate_no %d (a plant file names a plate number once)", SlaveName(index).c_str(),
                        p.plate_no));
        continue;
      }
      body += Format("  [[station.plate]]\n  plate_no = %d\n  type = 0x%02X\n", p.plate_no, p.type);
      if (p.status != 0) body += Format("  status = 0x%02X\n", p.status);
      if (p.ai_count) body += Format("  ai = %d\n  ai_offset = %d\n", p.ai_count, p.ai_offset);
      if (p.di_words) body += Format("  di = %d\n  di_offset = %d\n", 16 * p.di_words, p.di_offset);
      if (p.ao_count) body += Format("  ao = %d\n  ao_offset = %d\n", p.ao_count, p.ao_offset);
      if (p.do_words) body += Format("  do = %d\n  do_offset = %d\n", 16 * p.do_words, p.do_offset);
    }
    if (s.present && s.forgets_outputs)
      LeaveOut(Format("%s comes back with its outputs at 0 once the driver has lost it or refused its input block",
                      SlaveName(index).c_str()));
    for (std::size_t k = 1; k < s.layouts.size(); ++k)
      LeaveOut(Format("%s's plates change at %s (%s)", SlaveName(index).c_str(), Ms(s.layouts[k].at_ms).c_str(),
                      s.layouts[k].why.c_str()));
  }

  void PlateSlave(const ChaosPlateSlave& p) {
    body += Format("\n[[plate_slave]]\nstation = %d\nplate = %d\n", p.station_no, p.plate_no);
    if (!p.present) body += "present = false\n";
  }

  std::string Window(const ChaosFaultWindow& f) const {
    std::string text = Format("from_ms = %u\n", f.from_ms);
    if (f.to_ms != UINT32_MAX) text += Format("to_ms = %u\n", f.to_ms);
    return text;
  }

  void Fault(const ChaosFaultWindow& f) {
    const ChaosStation* station = f.station >= 0 ? &plan.stations[static_cast<std::size_t>(f.station)] : nullptr;
    const std::string when = Ms(f.from_ms) + (f.to_ms == UINT32_MAX ? " on" : " to " + Ms(f.to_ms));
    const std::string who = station != nullptr ? SlaveName(f.station) + " " : "";
    if (station != nullptr && !station->present) return;  // nothing on the bus to spoil
    // A plant file names a station by its start_port: a fault there would
    // hit every station that starts on it.
    if (station != nullptr && SharesStartPort(f.station)) {
      LeaveOut(who + ChaosFaultName(f.fault) + " (" + when + "): another station starts on its StartPort_No too");
      return;
    }
    auto put = [&](const std::string& kind, const std::string& keys) {
      body += "\n[[fault]]\nkind = \"" + kind + "\"\n";
      if (station != nullptr) body += Format("station = %d\n", station->start_port);
      body += keys + Window(f);
    };
    switch (f.fault) {
      case ChaosFault::silent:
      case ChaosFault::silent_for_good: put("silent", ""); break;
      case ChaosFault::reply:
        // A plant file's replies spoil the CRC's high byte and leave the registers as they are.
        if (f.reply_fault == pb::sim::ReplyFault::kBadCrcLow)
          LeaveOut(who + "replies with the CRC's low byte spoiled (" + when + ")");
        else
          put(ReplyFaultKind(f.reply_fault), Format("function = %d\n", f.function));
        break;
      case ChaosFault::markers:
        if (f.marker_fault == pb::sim::InputMarkerFault::kWrongLowByte)
          put("bad_markers", "");
        else
          LeaveOut(who + "input block markers spoiled another way (" + when + ")");
        break;
      case ChaosFault::plate_status:
        put("plate_status", Format("plate_no = %d\nstatus = 0x%02X\n", f.plate_no, f.value));
        break;
      case ChaosFault::bus_down: put("bus_down", ""); break;
      case ChaosFault::grants:
        if (f.value < 0)
          put("area_not_granted",
              std::string("area = \"") + (f.area == 'i' ? "input" : f.area == 'o' ? "output" : "both") + "\"\n");
        else
          LeaveOut(Format("area grants late by %d polls (%s)", f.value, when.c_str()));
        break;
      case ChaosFault::hold: put("hold", ""); break;
      case ChaosFault::heartbeat_stall: put("heartbeat_stall", ""); break;
      case ChaosFault::latency:
        LeaveOut(who + Format("replies %d ms late (%s)", f.value, when.c_str()));
        break;
      case ChaosFault::outputs_blocked:
        LeaveOut(Format("the host's offset 33 bit 5 set, holding the outputs back (%s)", when.c_str()));
        break;
      case ChaosFault::outputs_forbidden:
        body += Format("\n[[action]]  # outputs forbidden\nat_ms = %u\nallow_outputs = false\n", f.from_ms);
        if (f.to_ms != UINT32_MAX) body += Format("\n[[action]]\nat_ms = %u\nallow_outputs = true\n", f.to_ms);
        break;
    }
  }
};

}  // namespace

std::string ChaosPlantFile(const ChaosPlan& plan) {
  Writer w{plan, {}, {}};
  w.Card();
  for (const ChaosSlave& slave : plan.order) {
    if (slave.station)
      w.Station(slave.index);
    else
      w.PlateSlave(plan.plate_slaves[static_cast<std::size_t>(slave.index)]);
  }
  for (const ChaosFaultWindow& f : plan.faults) w.Fault(f);
  // The host clears the fault flag on its own rhythm while the faults last.
  for (uint32_t t = plan.fault_flag_clear_every_ms; t <= plan.heal_ms; t += plan.fault_flag_clear_every_ms)
    w.body += Format("\n[[action]]\nat_ms = %u\nclear = \"fault_flag\"\n", t);
  for (const ChaosHostBurst& b : plan.bursts)
    w.LeaveOut(Format("the host's %d random output changes and %d station commands a second (%s to %s)",
                      b.sets_per_s, b.commands_per_s, Ms(b.from_ms).c_str(), Ms(b.to_ms).c_str()));
  w.LeaveOut(Format("the plant's random input changes, %u a second", plan.input_changes_per_s));

  std::string out = Format("# Chaos seed %llu as a plant file, written by pbsim chaos --seed %llu --write.\n",
                           static_cast<unsigned long long>(plan.seed), static_cast<unsigned long long>(plan.seed));
  out += "# Its stations, plate slaves, card and ProfibusDrv.ini are the seed's; its faults and the host's\n"
         "# clearing of the fault flag are here as far as a plant file holds them. Not here:\n";
  for (const std::string& what : w.left_out) out += "#   - " + what + "\n";
  out += "# Add [[input]], [[action]] and [[expect]] tables to make it a regression case.\n";
  out += "ini = \"ProfibusDrv.ini\"\n";
  out += Format("first_station = %u\nlast_station = %u\n", plan.first_station, plan.last_station);
  out += Format("duration_s = %u  # the faults heal at %s\n", (plan.heal_ms + after_heal_ms + 999) / 1000,
                Ms(plan.heal_ms).c_str());
  return out + w.body;
}

}  // namespace pbsim
