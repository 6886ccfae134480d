// What a chaos plan says of itself: the names of its fault kinds, what each
// spoils, and --describe's account of a seed.
#include "tools/pbsim/chaos/chaos_plan.h"

#include "tools/pbsim/reports/text.h"

namespace pbsim {

const char* ChaosFaultName(ChaosFault fault) {
  switch (fault) {
    case ChaosFault::silent: return "silent";
    case ChaosFault::silent_for_good: return "silent for good";
    case ChaosFault::reply: return "spoiled replies";
    case ChaosFault::latency: return "reply latency";
    case ChaosFault::markers: return "input block markers";
    case ChaosFault::plate_status: return "plate status";
    case ChaosFault::bus_down: return "bus down";
    case ChaosFault::grants: return "area grants";
    case ChaosFault::hold: return "host hold";
    case ChaosFault::heartbeat_stall: return "heartbeat stall";
    case ChaosFault::outputs_forbidden: return "outputs forbidden";
    case ChaosFault::outputs_blocked: return "outputs blocked";
  }
  return "?";
}

std::string ChaosFaultSpoils(const ChaosFaultWindow& f) {
  // Only a read's reply carries registers to spoil.
  const bool reads = f.function == pb::sim::any_function || f.function == pb::sim::function_read_block;
  const std::string payload = reads ? ", and the reply payload" : "";
  switch (f.fault) {
    case ChaosFault::silent: return "the replies: none";
    case ChaosFault::silent_for_good: return "the replies: none, for good";
    case ChaosFault::reply:
      switch (f.reply_fault) {
        case pb::sim::ReplyFault::kBadCrc: return "the reply CRC's high byte" + payload;
        case pb::sim::ReplyFault::kBadCrcLow: return "the reply CRC's low byte" + payload;
        case pb::sim::ReplyFault::kWrongAddress: return "the reply link address" + payload;
        case pb::sim::ReplyFault::kWrongFunction: return "the reply function code" + payload;
        case pb::sim::ReplyFault::kWrongSequence: return "the reply sequence byte (half the range away)";
        case pb::sim::ReplyFault::kNone: break;
      }
      return "nothing";
    case ChaosFault::latency: return "the reply time";
    case ChaosFault::markers:
      return f.marker_fault == pb::sim::InputMarkerFault::kOtherHighByte ? "the input block markers' high bytes"
                                                                         : "the input block markers";
    case ChaosFault::plate_status: return "a plate's status";
    case ChaosFault::bus_down: return "the bus: no exchange at all";
    case ChaosFault::grants: return "the card's area grants";
    case ChaosFault::hold: return "the host's hold byte: the workers idle";
    case ChaosFault::heartbeat_stall: return "the host's heartbeat";
    case ChaosFault::outputs_forbidden: return "the output gate: offset 19 bit 4 clear";
    case ChaosFault::outputs_blocked: return "the output gate: offset 33 bit 5 set";
  }
  return "nothing";
}

namespace {

std::string PlateText(const pb::sim::CcPlate& p) {
  std::string text = Format("plate_no %d type 0x%02X", p.plate_no, p.type);
  if (p.ai_count) text += Format(" ai %d", p.ai_count);
  if (p.di_words) text += Format(" di %d", 16 * p.di_words);
  if (p.ao_count) text += Format(" ao %d", p.ao_count);
  if (p.do_words) text += Format(" do %d", 16 * p.do_words);
  if (p.status) text += Format(" status 0x%02X", p.status);
  return text;
}

}  // namespace

std::string ChaosPlan::Describe() const {
  std::string text = Format("chaos seed %llu: %s, %s, CheckOffLine %u, OffLineDelay %u ms\n",
                            static_cast<unsigned long long>(seed), Counted(stations.size(), "station", "stations").c_str(),
                            Counted(plate_slaves.size(), "plate slave", "plate slaves").c_str(), check_offline,
                            offline_delay_ms);
  text += Format("card: bus cycle %u ms%s", card.bus_cycle_ms, card.flags_dirty ? ", flags dirty at power-on" : "");
  if (card.resets_ignored) text += Format(", %d reset ignored", card.resets_ignored);
  if (card.startups_ignored) text += Format(", starts late (%d start-ups ignored)", card.startups_ignored);
  if (card.busy_messages) text += Format(", mailbox busy for %d messages (%u ms each)", card.busy_messages, card.busy_ms);
  text += "\n\nSlaves in INI order\n";
  for (size_t n = 0; n < order.size(); ++n) {
    if (order[n].station) {
      const ChaosStation& s = stations[static_cast<size_t>(order[n].index)];
      text += Format("  SLAVE%zu  station: StartPort %d, CC_No %d%s\n", n + 1, s.start_port, s.cc_no,
                     !s.present ? ", no hardware" : s.forgets_outputs ? ", outputs at 0 when it comes back" : "");
      for (const ChaosLayout& layout : s.layouts) {
        text += Format("    %s: identity 0x%04X, %s (%s)\n", FormatMs(layout.at_ms).c_str(), layout.identity,
                       Counted(layout.plates.size(), "plate", "plates").c_str(), layout.why.c_str());
        for (const auto& p : layout.plates) text += "      " + PlateText(p) + "\n";
      }
    } else {
      const ChaosPlateSlave& s = plate_slaves[static_cast<size_t>(order[n].index)];
      text += Format("  SLAVE%zu  plate slave %d.%d: ai %d di %d ao %d do %d, Read_Area %d, Write_Area %d%s%s\n", n + 1,
                     s.station_no, s.plate_no, s.ai, s.di, s.ao, s.do_, s.read_area, s.write_area,
                     s.present ? "" : ", no hardware", s.toggling ? ", analog inputs toggling every cycle" : "");
    }
  }
  text += "\nFaults\n";
  if (faults.empty()) text += "  none\n";
  for (const ChaosFaultWindow& f : faults) {
    std::string what = ChaosFaultName(f.fault);
    if (f.station >= 0) {
      size_t section = 0;
      while (section < order.size() && !(order[section].station && order[section].index == f.station)) ++section;
      what = Format("SLAVE%zu ", section + 1) + what;
    }
    switch (f.fault) {
      case ChaosFault::reply:
        what += f.function == pb::sim::any_function ? std::string(" (every function)") : Format(" (function %d)", f.function);
        break;
      case ChaosFault::latency: what += Format(" %d ms", f.value); break;
      case ChaosFault::markers:
        what += f.marker_fault == pb::sim::InputMarkerFault::kWrongLowByte  ? " (wrong low byte)"
                : f.marker_fault == pb::sim::InputMarkerFault::kLastDiffers ? " (closing marker differs)"
                                                                            : " (other high byte, still valid)";
        break;
      case ChaosFault::plate_status: what += Format(" plate_no %d = 0x%02X", f.plate_no, f.value); break;
      case ChaosFault::grants:
        what += Format(" %s %s", f.area == 'i' ? "input" : f.area == 'o' ? "output" : "both",
                       f.value < 0 ? "refused" : Format("late by %d polls", f.value).c_str());
        break;
      default: break;
    }
    text += Format("  %s .. %s  %s; spoils %s\n", FormatMs(f.from_ms).c_str(),
                   f.to_ms == UINT32_MAX ? "end" : FormatMs(f.to_ms).c_str(), what.c_str(), ChaosFaultSpoils(f).c_str());
  }
  text += "\nHost\n";
  for (const ChaosHostBurst& b : bursts)
    text += Format("  %s .. %s  %d output changes/s, %d station commands/s\n", FormatMs(b.from_ms).c_str(),
                   FormatMs(b.to_ms).c_str(), b.sets_per_s, b.commands_per_s);
  text += Format("  clears the fault flag every %u ms; plant inputs change %u times/s; all faults healed at %s\n",
                 fault_flag_clear_every_ms, input_changes_per_s, FormatMs(heal_ms).c_str());
  text += Format("  writes its last %d outputs again every cycle; a second thread stores into the same output "
                 "during %d%% of the preempted stores; a command trigger takes 2, 0x101, 0x100, -1, 0x201 or 1 "
                 "again now and then\n",
                 refresh_outputs, second_host_percent);
  text += "\nInterleaving (a preemption about every N points of a context, times 4^priority; held back up to D ms)\n";
  if (interleaving.empty()) text += "  off\n";
  for (size_t n = 0; n < interleaving.size(); ++n) {
    const ChaosInterleaving& il = interleaving[n];
    text += Format("  %s .. %s  policy seed 0x%08X, N %u, D %u ms%s\n", FormatMs(il.from_ms).c_str(),
                   FormatMs(n + 1 < interleaving.size() ? interleaving[n + 1].from_ms : heal_ms).c_str(), il.seed,
                   il.mean_points, il.delay_max_ms,
                   il.focus == ChaosHostFocus::stores  ? ", the host only stores"
                   : il.focus == ChaosHostFocus::reads ? ", the host only reads"
                                                       : "");
  }
  return text;
}

}  // namespace pbsim
