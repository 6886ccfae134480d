// A chaos seed expanded: a random plant (CC stations, their plates, plate
// slaves, the card and its ProfibusDrv.ini) and a schedule of faults and host
// behaviour over the run. The same seed always gives the same plan.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/cc_station.h"

namespace pbsim {

// Deterministic random numbers (SplitMix64), the same on every platform.
class ChaosRandom {
 public:
  explicit ChaosRandom(uint64_t seed) : state_(seed) {}
  uint64_t Next();
  uint32_t Below(uint32_t n);  // 0 .. n - 1; 0 when n is 0
  int Between(int lo, int hi);  // lo .. hi, both included
  bool Chance(int percent);

 private:
  uint64_t state_;
};

// Every marker word (input block identity, output block 0xE000 | id) has its
// two top bits set, and no data word the plant or the host makes has: so a
// block read or written for another layout never shows a marker where the
// new layout has one, and a layout change is always seen by the markers.
inline constexpr uint16_t chaos_marker_bits = 0xC000;
uint16_t ChaosDataWord(ChaosRandom& random);  // a word without both top bits

struct ChaosLayout {
  uint32_t at_ms = 0;  // 0: the station's layout at power-on
  uint16_t identity = 0;
  std::vector<pb::sim::CcPlate> plates;  // laid out in plate order
  std::string why;                       // "plates 3, 7 removed", ...
};

struct ChaosStation {
  int start_port = 1;
  int cc_no = 1;
  bool present = true;          // false: no hardware on the bus at all
  // Restarted when the driver loses it or refuses its input block: it comes
  // back with its outputs at 0, and only the driver's writes set them again.
  bool forgets_outputs = false;
  std::vector<ChaosLayout> layouts;  // in time order, the first at 0
};

struct ChaosPlateSlave {
  int station_no = 0, plate_no = 0;
  int ai = 0, di = 0, ao = 0, do_ = 0;
  int read_area = 0, write_area = 0;
  bool present = true;
  // Its analog inputs go back and forth between two words each on every host
  // cycle, as fast as a plant may change them.
  bool toggling = false;
};

enum class ChaosFault {
  silent,            // station: no answer for a while
  silent_for_good,   // station: no answer from `from` to the end
  reply,             // station: spoiled replies (reply_fault, function)
  latency,           // station: replies late by `value` ms
  markers,           // station: wrong input block markers (marker_fault)
  plate_status,      // station: plate `plate_no` reports `value` for a while
  bus_down,          // card: the bus stops
  grants,            // card: area grants refused (value < 0) or late by `value` polls
  hold,              // host: hold byte set
  heartbeat_stall,   // host: heartbeat stands still
  outputs_forbidden, // host: offset 19 bit 4 clear
  outputs_blocked,   // host: offset 33 bit 5 set
};
const char* ChaosFaultName(ChaosFault fault);

struct ChaosFaultWindow {
  ChaosFault fault = ChaosFault::silent;
  uint32_t from_ms = 0, to_ms = 0;
  int station = -1;  // index into ChaosPlan::stations for station faults
  int value = 0;
  int plate_no = 0;
  pb::sim::ReplyFault reply_fault = pb::sim::ReplyFault::kNone;
  uint8_t function = pb::sim::any_function;
  pb::sim::InputMarkerFault marker_fault = pb::sim::InputMarkerFault::kNone;
  char area = 'b';  // grants: 'i' input, 'o' output, 'b' both
};

// What the fault spoils, as --describe names it ("the reply CRC's high byte,
// and the reply payload", "the replies: none", ...).
std::string ChaosFaultSpoils(const ChaosFaultWindow& fault);

// Host activity the run draws from its own random stream: output changes at
// a rate, station commands, and clearing the fault flag.
struct ChaosHostBurst {
  uint32_t from_ms = 0, to_ms = 0;
  int sets_per_s = 0;      // SetAoAD / SetDoAD calls per second
  int commands_per_s = 0;  // station command sequences per second
};

struct ChaosCard {
  bool flags_dirty = false;
  int resets_ignored = 0;
  int startups_ignored = 0;  // the card starts late
  int busy_messages = 0;     // mailbox messages taken late
  uint32_t busy_ms = 0;
  uint32_t bus_cycle_ms = 2;
};

// How the seed preempts the driver's threads while the faults come
// (PlatformInterleave), in windows of a policy each: from from_ms on, a
// policy seed of its own, a preemption about every mean_points points of a
// context (times 4 to the power of a priority that each context draws afresh
// in every window), each held back for up to delay_max_ms. In a window the
// host may also keep to one kind of call, so that the calls the policy
// preempts are of that kind.
enum class ChaosHostFocus : uint8_t { both, stores, reads };
struct ChaosInterleaving {
  uint32_t from_ms = 0;
  uint32_t seed = 0;
  uint32_t mean_points = 0;
  uint32_t delay_max_ms = 0;
  ChaosHostFocus focus = ChaosHostFocus::both;
};

// A slave of the INI in section order: a station or a plate slave.
struct ChaosSlave {
  bool station = true;
  int index = 0;  // into stations or plate_slaves
};

struct ChaosPlan {
  uint64_t seed = 0;
  uint16_t first_station = 1, last_station = 15;
  uint16_t check_offline = 1;
  uint32_t offline_delay_ms = 2000;
  ChaosCard card;
  std::vector<ChaosStation> stations;
  std::vector<ChaosPlateSlave> plate_slaves;
  std::vector<ChaosSlave> order;
  std::vector<ChaosFaultWindow> faults;
  std::vector<ChaosHostBurst> bursts;
  uint32_t fault_flag_clear_every_ms = 1000;  // the host clears offset 33 bit 7 this often
  uint32_t input_changes_per_s = 0;            // plant inputs changed per second
  // The host writes its last refresh_outputs outputs again on every cycle,
  // each with the value it stored last there, as a scan-cycle host does.
  int refresh_outputs = 0;
  // The chance that the host's second thread stores into the output that the
  // first one is storing into while that store is preempted.
  int second_host_percent = 0;
  std::vector<ChaosInterleaving> interleaving;  // in time order; none: no preemption
  uint32_t DelayMaxMs() const;                  // the longest delay of any window
  uint32_t heal_ms = 0;  // every fault and host burst has ended by then

  std::string Ini() const;
  std::string Describe() const;
};

// duration_ms: the span of faults and host activity.
ChaosPlan ExpandSeed(uint64_t seed, uint32_t duration_ms);

}  // namespace pbsim
