// The restart invariant (chaos_invariants.h). A station the driver
// unconfigures, lost at its ninth failure or its input block refused, hears a
// configuration read right after cyclic requests: the first one asks for 3
// registers from the block's first, for the plate count is 0 again. Its
// outputs then count as changed: once cyclic again, every input block the
// driver surely took (each chunk's reply taken, the markers as the layout
// has them, the layout unchanged since) is followed by a write of the output
// block while the gate is open, until three writes were acknowledged. A
// write whose fate is not sure ends the judging until the next restart. A
// station whose plan says so restarts then: its outputs read 0 until the
// driver writes them again, so that a driver that does not shows in them.
#include <algorithm>

#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

constexpr uint16_t chunk = limits::registers_per_request_max;
constexpr int writes_after_restart = 3;

bool ConfigRead(const pb::sim::HeardRequest& h) {
  return h.function == pb::sim::function_read_block && h.first_register >= limits::config_block_register;
}
bool Command(const pb::sim::HeardRequest& h) { return h.function == pb::sim::function_station_command; }
bool Write(const pb::sim::HeardRequest& h) { return h.function == pb::sim::function_write_block; }

}  // namespace

void ChaosRunner::CheckRestart(StationState& s) {
  RestartWatch& w = s.link.restart;
  using Block = RestartWatch::Block;
  const std::string who = Format("SLAVE%d (StartPort %d): ", s.slave + 1, s.plan->start_port);
  for (const pb::sim::HeardRequest& h : s.heard) {
    const uint32_t t = h.tick - start_tick_;
    if (h.after_silence) {
      // Served late: whatever it was part of is not sure any more.
      w.block_sure = false;
      if (w.block == Block::output) w.writes_due = 0;
      continue;
    }
    const bool consecutive = w.have_last && static_cast<uint8_t>(w.last_sequence + 1) == h.sequence;
    const ReplyFate fate = FateOf(s, h);
    // Does this request go on with the block being heard?
    const uint16_t base = w.block == Block::output ? limits::output_base_register : 0;
    const bool continues = consecutive && w.block != Block::none && !ConfigRead(h) &&
                           h.function == (w.block == Block::output ? pb::sim::function_write_block
                                                                   : pb::sim::function_read_block) &&
                           h.first_register == base + w.block_registers && w.block_registers % chunk == 0;
    if (!continues && w.block != Block::none) {
      // The block before ended with the request before this one.
      if (w.block == Block::output && w.writes_due > 0) {
        if (w.block_sure)
          --w.writes_due;
        else if (!w.block_refused)
          w.writes_due = 0;
      } else if (w.block == Block::input && w.writes_due > 0 && w.block_sure && consecutive && !w.markers_changed &&
                 s.model != nullptr && w.block_registers == static_cast<uint32_t>(s.model->InputRegisterCount())) {
        const uint32_t from = w.block_first_tick - start_tick_;
        const uint32_t lo = from > host_cycle_ms ? from - host_cycle_ms : 0;
        const bool write = Write(h) && h.first_register == limits::output_base_register;
        if (!write && ClosedMs(lo, t) == 0 && !Excused(global_excuses_, lo, t))
          Fail(t, invariant::restart,
               who + Format("unconfigured by the driver at %s and cyclic again, it owes %d write%s of its output "
                            "block; after a good input block the driver sent %s (sequence %u) with the output "
                            "gate open",
                            FormatMs(w.restart_tick - start_tick_).c_str(), w.writes_due,
                            w.writes_due == 1 ? "" : "s",
                            Command(h) ? "a station command"
                                       : Format("a %s of %u registers from %u", Write(h) ? "write" : "read",
                                                h.registers, h.first_register)
                                             .c_str(),
                            h.sequence));
      }
      w.block = Block::none;
    }
    if (ConfigRead(h)) {
      if (w.have_last && w.last_cyclic) {
        if (consecutive && (h.first_register != limits::config_block_register || h.registers != 3))
          Fail(t, invariant::restart,
               who + Format("after cyclic requests the driver read the configuration with %u registers from %u "
                            "(sequence %u), not 3 from %u: a station it unconfigured starts again with the plate "
                            "count 0",
                            h.registers, h.first_register, h.sequence, limits::config_block_register));
        w.writes_due = writes_after_restart;
        w.restart_tick = h.tick;
        w.markers_changed = false;
        // A station that restarts comes back with its outputs at 0: only the
        // driver's writes set them again. Not once one of those was heard
        // already (the run looks later than the station heard them).
        const pb::sim::HeardRequest* end = s.heard.data() + s.heard.size();
        if (s.plan->forgets_outputs && s.model != nullptr && std::none_of(&h, end, Write)) {
          s.model->ForgetOutputs();
          Event(t, Format("plant: SLAVE%d restarted, its outputs at 0", s.slave + 1));
        }
      }
    } else if (!continues && !Command(h) &&
               ((Write(h) && h.first_register == limits::output_base_register) ||
                (!Write(h) && h.first_register == 0))) {
      w.block = Write(h) ? Block::output : Block::input;
      w.block_registers = 0;
      w.block_first_tick = h.tick;
      w.block_sure = true;
      w.block_refused = false;
    }
    if (w.block != Block::none && !Command(h)) {
      w.block_registers += h.registers;
      w.block_sure = w.block_sure && fate == ReplyFate::taken && !h.markers_wrong;
      w.block_refused = w.block_refused || fate == ReplyFate::refused;
    }
    w.have_last = true;
    w.last_sequence = h.sequence;
    w.last_cyclic = !ConfigRead(h);
  }
}

}  // namespace pbsim::chaos_run
