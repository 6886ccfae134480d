// The read chunks invariant (chaos_invariants.h): a read of n registers goes
// out as requests of 43 registers, the last one the rest, each sent only
// after the one before was answered and taken. So the station never hears a
// read of 0 registers or of more than 43, hears the rest of a block only
// right after a whole chunk of 43 just before it, and never after a chunk
// whose reply never came, nor after one whose reply failed a check (that
// reply was taken: a reply checks failure); and a configuration block
// read to its end, every chunk's reply taken, has 3 registers and 8 a plate
// (at most 32 plates). The input block starts at register 0 and the
// configuration block at its first register: a read from anywhere else goes
// on with a block.
#include "tools/pbsim/chaos/chaos_invariants.h"
#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

constexpr uint16_t chunk = limits::registers_per_request_max;

bool Read(const pb::sim::HeardRequest& h) { return h.function == pb::sim::function_read_block; }
bool BlockStart(const pb::sim::HeardRequest& h) {
  return h.first_register == 0 || h.first_register == limits::config_block_register;
}
bool Continues(const pb::sim::HeardRequest& h, const pb::sim::HeardRequest& before) {
  return Read(before) && before.registers == chunk && before.first_register + chunk == h.first_register;
}

}  // namespace

void ChaosRunner::CheckReadChunks(StationState& s) {
  ChunkWatch& w = s.link.chunks;
  const std::string who = Format("SLAVE%d (StartPort %d): ", s.slave + 1, s.plan->start_port);
  for (const pb::sim::HeardRequest& h : s.heard) {
    const uint32_t t = h.tick - start_tick_;
    if (h.after_silence) {
      // The last one, served now: its reply may have been taken after all.
      if (w.last && w.last->sequence == h.sequence) w.last_served_late = true;
      continue;
    }
    const bool consecutive = w.last && static_cast<uint8_t>(w.last->sequence + 1) == h.sequence;
    const bool continues = consecutive && Continues(h, *w.last);
    // The configuration block read before this one ended with the last chunk.
    if (w.config_chain && consecutive && !(continues && Read(h))) {
      const uint32_t n = w.config_registers;
      if (w.config_sure && ((n - 3) % 8 != 0 || n > 3 + 8u * limits::station_plates_max))
        Fail(t, invariant::read_chunks,
             who + Format("the configuration block was read whole in %u registers, each chunk's reply taken: "
                          "not 3 and 8 a plate",
                          n));
    }
    if (!consecutive || !(continues && Read(h))) w.config_chain = false;
    if (Read(h)) {
      if (h.registers == 0 || h.registers > chunk)
        Fail(t, invariant::read_chunks,
             who + Format("a read of %u registers from %u (sequence %u): a request carries 1 to %u", h.registers,
                          h.first_register, h.sequence, chunk));
      if (!BlockStart(h) && consecutive) {
        if (!Continues(h, *w.last))
          Fail(t, invariant::read_chunks,
               who + Format("a read from %u (sequence %u) goes on with a block, but the request before read %u "
                            "registers from %u: only a whole chunk of %u is followed by the rest",
                            h.first_register, h.sequence, w.last->registers, w.last->first_register, chunk));
        else if (!w.last_served_late && (!w.last->answered || w.last_fate == ReplyFate::refused))
          Fail(t, w.last->answered ? invariant::reply_checks : invariant::read_chunks,
               who + Format("a read from %u (sequence %u) goes on with a block after a chunk whose reply %s",
                            h.first_register, h.sequence,
                            w.last->answered ? "failed its checks" : "never came"));
      }
      const ReplyFate fate = FateOf(s, h);
      if (h.first_register == limits::config_block_register) {
        w.config_chain = true;
        w.config_registers = h.registers;
        w.config_sure = fate == ReplyFate::taken;
      } else if (w.config_chain) {
        w.config_registers += h.registers;
        w.config_sure = w.config_sure && fate == ReplyFate::taken;
      }
      w.last_fate = fate;
    } else {
      w.last_fate = FateOf(s, h);
    }
    w.last = h;
    w.last_served_late = false;
  }
}

}  // namespace pbsim::chaos_run
