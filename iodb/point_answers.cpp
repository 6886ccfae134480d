#include "iodb/point_answers.h"

#include <atomic>
#include <bit>
#include <cstdint>

#include "iodb/plate_gate.h"
#include "iodb/station_index.h"
#include "iodb/tables.h"

namespace pb {
namespace {

// Result indices of the word (answer_results).
constexpr uint32_t result_done = 0, result_nothing = 1, result_beyond = 2, result_not_ready = 3;

constexpr uint64_t Describe(AnswerForm form, uint32_t walk_below, uint32_t count, uint32_t below, uint32_t above,
                            uint32_t entry, uint32_t plate) {
  return count | form << 8 | walk_below << 10 | below << 12 | above << 14 | entry << 16 | uint64_t{plate} << 20;
}
constexpr uint64_t Stamped(uint64_t description, uint64_t changes) {
  return description | changes << answer_change_shift;
}

bool Input(AnswerKind kind) { return kind == answer_ai || kind == answer_di; }

int PointsOf(const PlateSlave& slave, AnswerKind kind) {
  switch (kind) {
    case answer_ai: return slave.AiNum;
    case answer_di: return slave.DiNum;
    case answer_ao: return slave.AoNum;
    default: return slave.DoNum;
  }
}
int PointsOf(const StationPlate& plate, AnswerKind kind) {
  switch (kind) {
    case answer_ai: return plate.AiCount.get();
    case answer_di: return plate.DiCount.get();
    case answer_ao: return plate.AoCount.get();
    default: return plate.DoCount.get();
  }
}

// Points below this of plate 0 under StartPort are the station's own:
// identity, request counter and reserved word (read whatever the station's
// state), command parameters and trigger (written unless it is Offline).
uint32_t OwnPoints(AnswerKind kind, bool offline) {
  switch (kind) {
    case answer_ai: return 3;
    case answer_ao: return offline ? 0 : 2;
    case answer_do: return offline ? 0 : 1;
    default: return 0;
  }
}

// The answer of the station that decides the station number, as the lookup
// rules give it from the station's state and plates; 0 (the walk) where it
// depends on more than one plate.
uint64_t StationAnswer(const CcStation& station, int entry, AnswerKind kind, uint32_t number, uint32_t plate_index) {
  const bool offline = station.Offline.get() != 0;
  const uint32_t walk_below = station.StartPort == number && plate_index == 0 ? OwnPoints(kind, offline) : 0;
  const auto all = [&](uint32_t result) {
    return Describe(answer_station, walk_below, 0, result, result, static_cast<uint32_t>(entry), 0);
  };
  if (offline) return all(result_nothing);
  if (station.StationId.get() == 0) return all(result_not_ready);
  if (Input(kind) && station.InputsRead.get() == 0) return all(result_not_ready);
  uint32_t plates = PlatesUnder(station, number, plate_index);
  if (plates == 0) return all(result_nothing);
  const int j = TakeFirst(plates);
  const StationPlate& plate = station.Plates[j];
  const uint8_t status = plate.Status.get();
  uint32_t below = status == plate_status_faulted ? result_not_ready : result_done;
  // An input of a plate neither good nor faulted passes to the next plate with the index.
  if (Input(kind) && status != 0 && status != plate_status_faulted) {
    if (plates != 0) return 0;
    below = result_nothing;
  }
  return Describe(answer_station, walk_below, static_cast<uint32_t>(UsedPoints(PointsOf(plate, kind))), below,
                  result_beyond, static_cast<uint32_t>(entry), static_cast<uint32_t>(j));
}

// The station entry whose thread keeps the words of a station number; -1 for none.
int Keeper(const Iodb& db, uint32_t number) {
  const uint32_t covering = db.Index.Covering[number].get();
  return covering == 0 ? -1 : std::countr_zero(covering);
}

// The words a station's thread keeps: those of the plate indices no plate
// slave answers to, under the station numbers the station decides.
template <typename Visit>
void ForStationWords(Iodb& db, int entry, Visit visit) {
  const CcStation& station = db.CcStations[entry];
  for (uint32_t number = station.StartPort; number < station.StartPort + 2u; ++number) {
    if (number >= static_cast<uint32_t>(address_station_numbers) || Keeper(db, number) != entry) continue;
    for (uint32_t p = 0; p < static_cast<uint32_t>(plates_per_station_number); ++p) {
      if (db.Index.SlavesAt[number][p].get() != 0) continue;
      for (AnswerKind kind : {answer_ai, answer_di, answer_ao, answer_do})
        visit(db.Answers.Word[kind][number * plates_per_station_number + p], kind, number, p);
    }
  }
}

// The table entry of a station whose words its thread keeps; -1 when it has
// none (the load did not publish them, or a test set up a station elsewhere).
int KeptEntry(Iodb& db, const CcStation& station) {
  const auto at = reinterpret_cast<std::uintptr_t>(&station), first = reinterpret_cast<std::uintptr_t>(db.CcStations);
  if (at < first || at >= first + sizeof db.CcStations) return -1;
  if (db.Answers.Published.get_acquire() == 0 || !StationIndexCurrent(db)) return -1;
  return static_cast<int>((at - first) / sizeof(CcStation));
}

}  // namespace

void PublishPointAnswers(Iodb& db) {
  if (!StationIndexCurrent(db)) return;
  EnableSlotStores();
  for (uint32_t number = 0; number < static_cast<uint32_t>(address_station_numbers); ++number) {
    const int keeper = Keeper(db, number);
    for (uint32_t p = 0; p < static_cast<uint32_t>(plates_per_station_number); ++p) {
      const uint32_t slaves = db.Index.SlavesAt[number][p].get();
      for (AnswerKind kind : {answer_ai, answer_di, answer_ao, answer_do}) {
        uint64_t word;
        if (slaves != 0) {
          const int first = std::countr_zero(slaves);
          const auto count = static_cast<uint32_t>(UsedPoints(PointsOf(db.PlateSlaves[first], kind)));
          word = Describe(answer_slave, 0, count, result_done, result_beyond, static_cast<uint32_t>(first), 0);
        } else if (keeper < 0) {
          word = Describe(answer_fixed, 0, 0, result_nothing, result_nothing, 0, 0);
        } else {
          const CcStation& station = db.CcStations[keeper];
          word = Stamped(StationAnswer(station, keeper, kind, number, p), station.AnswerChanges);
        }
        db.Answers.Word[kind][number * plates_per_station_number + p].set_release(word);
      }
    }
  }
  db.Answers.Published.set_release(1);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wtsan"
#endif
void BeginStationChange(CcStation& station) {
  Iodb& db = Db();
  const int entry = KeptEntry(db, station);
  if (entry < 0) return;
  ForStationWords(db, entry, [](AnswerWord& word, AnswerKind, uint32_t, uint32_t) { word.set(0); });
  // What the change writes comes after the cleared words.
  std::atomic_thread_fence(std::memory_order_release);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

void ClearStationAnswers(CcStation& station) {
  Iodb& db = Db();
  for (auto& words : db.Answers.Word) {
    for (AnswerWord& word : words) {
      const Answer answer{word.get()};
      if (answer.form() == answer_station && &db.CcStations[answer.entry()] == &station) word.set(0);
    }
  }
}

void EndStationChange(CcStation& station) {
  Iodb& db = Db();
  const int entry = KeptEntry(db, station);
  if (entry < 0) return;
  const uint64_t changes = station.AnswerChanges + 1;
  station.AnswerChanges = changes;
  ForStationWords(db, entry, [&](AnswerWord& word, AnswerKind kind, uint32_t number, uint32_t p) {
    word.set_release(Stamped(StationAnswer(station, entry, kind, number, p), changes));
  });
}

}  // namespace pb
