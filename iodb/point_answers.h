// The answer of every station number and plate index, worked out ahead of
// the host's point calls and kept current by the threads that change what it
// depends on, so that a call reads one word instead of walking the rules.
//
// One 64-bit word per kind of point and high byte of a PointAddress. Who
// writes a word:
//   - the configuration load, once its tables and index stand, every word;
//   - afterwards only the thread of the station that decides the station
//     number, and only for plate indices no plate slave answers to. Every
//     change of the station's Offline, StationId, InputsRead, PlateCount or
//     plates (station/configuration_change.h) begins with
//     BeginStationChange, which clears its words, and ends with
//     EndStationChange, which works them out afresh, each with the station's
//     new change count.
// A plate slave's word names the first slave at the address; BusOffline and
// the slave's Status stay with their writers and are read by the call.
//
// A call takes a station's word only when the word reads the same after the
// call has read the value: no change began meanwhile, so the value belongs to
// the plate the word names (the change count in the word tells a word worked
// out again apart from the one before). Every other case takes the walk of
// the lookup rules: word 0 (tables filled by hand, the load not done, a
// change under way), the points of plate 0 under StartPort that are the
// station's diagnostics and commands, plates whose status passes them over
// to the next plate with the index.
#pragma once

#include <atomic>
#include <cstdint>

#include "iodb/iodb.h"

namespace pb {

// What a point call asks for; a word per kind.
enum AnswerKind : int { answer_ai, answer_di, answer_ao, answer_do };

// A word, from its lowest bit:
//   0-7    point count of the plate that decides (0 when none does)
//   8-9    form: 0 none (walk), 1 station plate, 2 plate slave, 3 fixed result
//   10-11  points below this take the walk (diagnostic and command points)
//   12-13  result of a point below the count, as a result index
//   14-15  result of a point at or above the count
//   16-19  station or plate-slave table entry
//   20-24  position of the plate in the station's Plates[]
//   25-63  the station's change count when the word was worked out
// A station-plate word for an output stores the value whenever the point is
// below the count; for an input it reads the value when that result is 0.
enum AnswerForm : uint32_t { answer_none = 0, answer_station = 1, answer_slave = 2, answer_fixed = 3 };

// Result indices: 0, 1, 4 and 0xFF.
inline constexpr uint32_t answer_results = 0xFF040100u;
inline constexpr uint16_t AnswerResult(uint64_t index) {
  return static_cast<uint16_t>((answer_results >> (8 * (index & 3))) & 0xFF);
}
inline constexpr int answer_change_shift = 25;

struct Answer {
  uint64_t word;
  constexpr uint32_t count() const { return word & 0xFF; }
  constexpr AnswerForm form() const { return static_cast<AnswerForm>((word >> 8) & 3); }
  constexpr uint32_t walk_below() const { return (word >> 10) & 3; }
  constexpr uint16_t below() const { return AnswerResult(word >> 12); }
  constexpr uint16_t above() const { return AnswerResult(word >> 14); }
  constexpr uint32_t entry() const { return (word >> 16) & 0xF; }
  constexpr uint32_t plate() const { return (word >> 20) & 0x1F; }
  // The common cases in one test each: a station plate whose points from 0
  // up answer with result 0 (a value read, or a value stored).
  static constexpr uint64_t plain_mask = 0x3F00;
  static constexpr uint64_t plain_station = uint64_t{answer_station} << 8;
  constexpr bool plain() const { return (word & plain_mask) == plain_station; }
};

// Station side: around every change of what decides its points.
void BeginStationChange(CcStation& station);
void EndStationChange(CcStation& station);

// Clears every word that names the station, whoever keeps it: the gate of
// host stores by a slot (iodb/plate_gate.h). Station thread only.
void ClearStationAnswers(CcStation& station);

// By the load, once its tables and the station index stand; host calls may
// run meanwhile. Tests call it for tables they filled by hand.
void PublishPointAnswers(Iodb& db);

// The word a call reads (acquire: what the writer did before it comes with it).
inline const AnswerWord& PointAnswerWord(const Iodb& db, AnswerKind kind, uint16_t address) {
  return db.Answers.Word[kind][address >> 8];
}

// Call side, after the value was read: true when the word still reads as it
// did, so that no change of the station began in between.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
inline bool AnswerStands(const AnswerWord& word, uint64_t read) {
  std::atomic_thread_fence(std::memory_order_acquire);
  return word.get() == read;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace pb
