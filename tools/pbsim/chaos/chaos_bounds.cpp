#include "tools/pbsim/chaos/chaos_bounds.h"

#include <algorithm>

#include "tools/pbsim/driver/limits.h"

namespace pbsim::chaos_run {

// Bounds, from the driver's own constants.
//
// One exchange on a station link (a request and its reply) with nothing in
// the way: the station thread places the request between two passes of the
// card thread; the next pass hands it to the card, and the station gets it at
// that pass's first bus cycle; its reply is copied back by the pass after.
// Two card passes of card_pass_ms plus a bus cycle each, and one pass more for
// a request placed just after a pass began and for the phase of the bus cycle.
// A station that is gone for good keeps setting the fault flag, which closes
// the output gate until the host's next cycle: one host cycle more each.
uint32_t ExchangeMs(uint32_t bus_cycle_ms, bool gate_closes) {
  return 3 * (limits::card_pass_ms + bus_cycle_ms) + (gate_closes ? host_cycle_ms : 0);
}

int Chunks(int registers) { return (registers + limits::registers_per_request_max - 1) / limits::registers_per_request_max; }

// A cyclic pass: a station command, the input block in chunks of 43
// registers, the output block likewise. An input value the host reads was
// taken by the station at most one whole pass before it was unpacked, and is
// replaced at most one pass later: two passes, and the host's own cycle.
//
// After the last fault has healed a station may be:
//  - in a held pass (station_hold_pass_ms) or a card pass that found the bus
//    back (bus_settle_pause_ms);
//  - waiting out a request sent before the heal (reply_wait_ms);
//  - doing one more cyclic pass with the layout it knew (its markers then
//    fail and it is unconfigured);
//  - reading its configuration: the short read with the count it had, the
//    whole block, and once more if the count shrank (3 reads of at most
//    8 * 32 + 3 registers);
//  - then cyclic: three passes write the dirty outputs (writes_until_clean).
StationBounds BoundsOf(const ChaosStation& station, uint32_t exchange_ms) {
  int input_chunks = 1, output_chunks = 1;
  for (const ChaosLayout& layout : station.layouts) {
    int in = 3, out = 3;
    for (const auto& p : layout.plates) {
      in += p.ai_count + p.di_words;
      out += p.ao_count + p.do_words;
    }
    input_chunks = std::max(input_chunks, Chunks(in));
    output_chunks = std::max(output_chunks, Chunks(out));
  }
  const uint32_t pass_exchanges = static_cast<uint32_t>(1 + input_chunks + output_chunks);
  const uint32_t config_exchanges = 3 * static_cast<uint32_t>(Chunks(8 * limits::station_plates_max + 3));
  StationBounds b;
  b.fresh_ms = 2 * pass_exchanges * exchange_ms + host_cycle_ms;
  // A store sets the outputs dirty; the pass under way may have written its
  // block just before, the next one writes them: two passes, and the host's
  // cycle, in which the store may have come.
  b.delivery_ms = 2 * pass_exchanges * exchange_ms + host_cycle_ms;
  b.liveness_ms = limits::station_hold_pass_ms + limits::bus_settle_pause_ms + limits::reply_wait_ms +
                  exchange_ms * (config_exchanges + (1 + limits::writes_until_clean) * pass_exchanges) + host_cycle_ms;
  return b;
}

// Plate slaves: a value reaches the card's input area at the next bus cycle,
// the image at the next card pass, the plate's table at the next plate pass,
// the host at its next cycle; one card pass of slack for the phases.
uint32_t PlateSlaveFreshMs(uint32_t bus_cycle_ms) {
  return 2 * (limits::card_pass_ms + bus_cycle_ms) + limits::plate_pass_ms + host_cycle_ms;
}
// After the heal: a held plate pass, the settling pass of the card thread,
// then the fresh bound's passes.
uint32_t PlateSlaveLivenessMs(uint32_t bus_cycle_ms) {
  return limits::plate_hold_pass_ms + limits::bus_settle_pause_ms + PlateSlaveFreshMs(bus_cycle_ms) + host_cycle_ms;
}

}  // namespace pbsim::chaos_run
