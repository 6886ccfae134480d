// The invariants of a chaos run, by family: the name a failure carries (the
// tests of tests/chaos/faults/ expect a fault on its name) and what holds.
// Each is the tool's own model of what the driver must do, held against what
// the host interface shows and what the simulated hardware received, never
// against the driver's own fields. A family has its check in one place:
// the file named beside it.
#pragma once

namespace pbsim::chaos_run::invariant {

// chaos_safety.cpp: the host status record changes only where the driver
// may change it (alive bit, fault flag, masks), and a fault flag set afresh
// has a station with a reason; and the other way, a station lost at its
// ninth failed step, or unconfigured for an input block refused, sets it:
// the host sees it set before the station hears the driver's next request.
inline constexpr char status_record[] = "status record";
// chaos_safety.cpp: both online masks agree whenever no library thread stands
// held in the middle of a change, and name only stations something serves.
inline constexpr char masks[] = "masks";

// chaos_inputs.cpp: every input the host reads with result 0 is a value that
// a plate answering to the address sent: a plate slave in one bus cycle, a
// station in one input-block reply (no torn words, no values of no plate,
// none of a station's plate before its first input block).
inline constexpr char input_provenance[] = "input provenance";
// chaos_inputs.cpp: and one it sent within the bound the design gives
// (chaos_bounds.cpp), grown by the time the threads that carry it were held.
inline constexpr char input_safety[] = "input safety";

// chaos_point_results.cpp: the result code of every point read and store is
// the one the lookup gives where the plant's state is sure: no plate slave
// answers while the bus surely counts as offline, one answers while it
// surely runs; a station offline, or configured with its layout, answers
// as its plates and their statuses say.
inline constexpr char point_results[] = "point results";

// chaos_outputs.cpp: every output word a plate slave received in a bus cycle,
// and every output of a whole block a station took, is 0 or a value the host
// stored for that address.
inline constexpr char output_safety[] = "output safety";
// chaos_outputs.cpp: a store that returned 0 reaches the plate while the
// station stays configured: within the bound, the plate holds the value of
// a store not superseded by a later one.
inline constexpr char store_delivery[] = "store delivery";

// chaos_safety.cpp: a station receives only the commands the host asked for,
// with its parameters.
inline constexpr char commands[] = "commands";
// chaos_safety.cpp: every frame a station hears is a whole request of its own
// link, inside its register blocks.
inline constexpr char frames[] = "frames";
// chaos_safety.cpp: the driver writes the card's memory only where a
// handshake lets it.
inline constexpr char card_areas[] = "card areas";

// chaos_failure_counts.cpp: a station is lost exactly at its ninth failed step
// in a row, as the requests its hardware heard bound the driver's count: not
// while fewer of them may have failed since the count was surely 0, and no
// cyclic request after nine that surely failed.
inline constexpr char failure_counts[] = "failure counts";

// chaos_reply_checks.cpp: no reply that fails a check is taken: the host
// never reads an input value that only a spoiled reply carried, and no
// station is configured with an identity that only a spoiled configuration
// reply carried (the fault kinds that spoil a reply spoil its registers too),
// and (chaos_read_chunks.cpp) no read goes on with its next chunk after a
// chunk whose reply failed a check.
inline constexpr char reply_checks[] = "reply checks";

// chaos_timing.cpp: a request the station heard and never answered ends at
// the driver's reply wait, not earlier and not much later: the station hears
// the driver's next request one reply wait after it (a lost station's
// configuration reads follow one another so, its skipped passes taking no
// time), within the card's passes and the time the threads were held back.
// A reply that comes after its request's wait has ended counts as none: it
// lands in the next request's wait, which still ends at its own. And a reply
// that went out is taken in the card pass that brings it: the station hears
// the next request within two card passes of it, grown by the time the
// threads were held and the output gate was closed.
inline constexpr char timing[] = "timing";

// chaos_read_chunks.cpp: a read is heard in the chunks the link splits it
// in: 43 registers a request, the last the rest; never 0 registers, never
// more than 43; the rest only after a whole chunk whose reply came; a
// configuration block read whole is 3 registers and 8 a plate.
inline constexpr char read_chunks[] = "read chunks";

// chaos_restart.cpp: a station the driver unconfigured (lost, or its input
// block refused) is read again from its configuration with the plate count
// 0: 3 registers from the block's first; once cyclic again its output block
// is written three times, without a store of the host, each after a good
// input block while the output gate is open.
inline constexpr char restart[] = "restart";

// chaos_liveness.cpp: once the faults have healed and the bounds have passed,
// every station present is cyclic again with its identity, and every output
// holds the value of its last store.
inline constexpr char liveness[] = "liveness";

// chaos_watchdog.cpp: the watchdog is written once the host's heartbeat has
// stood still for 21 looks of the plate thread, never before, and on every
// look after that until it moves: within the passes the plate thread may
// take, grown by the time it was held. Every write is the mode the host last
// gave SwitchToXXXX with bit 7 set (0x80 before any), and a mode that is no
// command is answered 203.
inline constexpr char watchdog[] = "watchdog";
// chaos_output_gate.cpp: while the host status record closes the output
// gate, the card's output area is not written and no station hears a new
// request after the pass under way; while it is open, it is written on
// every pass. A pass grown by the time the card thread was held.
inline constexpr char output_gate[] = "output gate";
// chaos_mask_truth.cpp: a station number's bit in both masks is set while
// its first covering station is configured and healthy or a plate slave
// serves it and the bus counts as running, and clear while neither can be
// (no station of its own on the bus, one silent for good and told offline,
// the bus down for "OffLineDelay"): within a pass of the thread that keeps
// the masks, on every number of the host's range that owns a bit. In virtual
// time with supervision BusOffline is what the card's reads of BusStatus
// decide: set at the first down pass more than "OffLineDelay" after the
// last good one, cleared at the end of the settling pause; the masks show it
// from the next write of the masks after the change, not before.
inline constexpr char mask_truth[] = "mask truth";
// chaos_queries.cpp: GetPlInfo, IOStationCheck and SinglePlateRequest agree
// with the plant byte for byte where the records fix it (station numbers,
// online state, identities, plate numbers, types, statuses, counts, record
// lengths, the diagnostic header but its counters), for the stations whose
// state is sure and for the plate slaves; and a plate record's inputs are
// the values the host reads point by point right before and after it.
inline constexpr char queries[] = "queries";

// chaos_card_passes.cpp: the card thread's looks at the bus, as the card saw
// its reads of BusStatus: a pass that finds the bus down is followed by the
// next pass's look 100 ms later, with no exchange between; the first look
// that finds it running after it was down waits the 300 ms settling pause
// before the second; an exchange only follows a second look that found the
// bus running. Exact, grown by the time the card thread was held back.
inline constexpr char card_passes[] = "card passes";
// chaos_handshakes.cpp: an area is asked for at most 9 times per handshake,
// a millisecond apart (grown by the card thread's holds), and a handshake
// given up went through all 9: a grant at the 9th attempt is taken, none is
// asked for a 10th time.
inline constexpr char handshakes[] = "handshakes";

}  // namespace pbsim::chaos_run::invariant
