// The chaos run's record of the driver's preemptions while it interleaves
// (PlatformInterleave, PlatformLastSwitch): for every context, when it was
// held back and for how long, so that a time bound can grow by the time the
// threads it depends on were held, and a look at the host status record can
// tell whether a library thread stands in the middle of a change. The
// library keeps its last 16 preemptions; the run takes them after every
// call and every advance of time. Where more were made in between, the
// window counts as held for every context, up to the longest delay after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/ProfibusDrv.h"
#include "tools/pbsim/driver/driver.h"

namespace pbsim::chaos_run {

// Contexts as PlatformSwitch names them.
inline constexpr int host_context = -1;
inline constexpr int plate_thread_context = 0;
inline constexpr int card_thread_context = 1;
inline int StationThreadContext(int station_entry) { return 2 + station_entry; }

class Preemptions {
 public:
  // Interleaving is on with this longest delay; before this, nothing is kept.
  void Use(const Driver& driver, uint32_t delay_max_ms);
  // The driver was told a new policy (PlatformInterleave starts its counts
  // afresh): what the old one made is taken first.
  void Restart(uint32_t now, uint32_t delay_max_ms);
  // Interleaving is off again: what was taken stays.
  void Stop() { polling_ = false; }
  bool On() const { return driver_ != nullptr; }

  // Takes the preemptions made since the last look; now is the tick count.
  void Update(uint32_t now);
  // Preemptions made so far, as of the last look.
  uint32_t Switches() const { return earlier_ + switches_; }

  // Virtual ms that the context was held back by the holds that reach into
  // [from, to], each whole: what it carried was late by as much.
  uint32_t HeldMs(int context, uint32_t from, uint32_t to) const;
  // The same for the first of two contexts and the second, added.
  uint32_t HeldMs(int a, int b, uint32_t from, uint32_t to) const { return HeldMs(a, from, to) + HeldMs(b, from, to); }
  // Whether a library thread was held back at some moment of [from, to]:
  // it may stand in the middle of a change.
  bool LibraryThreadHeld(uint32_t from, uint32_t to) const;

  // The last preemptions, newest first: one line each, or "" without any.
  std::string Describe(size_t count) const;
  // The last one, short, for a failure's line: "after <from> held 7 ms at
  // image byte card/card_thread.cpp:64 at 4.560 s, <to> ran"; "" without any.
  std::string Last() const;

 private:
  struct Hold {
    uint32_t from = 0, to = 0;
    uint32_t held_before = 0;  // the context's held ms before this hold
  };
  std::vector<Hold>& Of(int context);
  static uint32_t Overlap(const std::vector<Hold>& holds, uint32_t from, uint32_t to);
  void Add(std::vector<Hold>& holds, uint32_t from, uint32_t to);

  const Driver* driver_ = nullptr;
  bool polling_ = false;
  uint32_t delay_max_ms_ = 0;
  uint32_t switches_ = 0;  // as the library counts them, since its last policy
  uint32_t earlier_ = 0;   // made under the policies before
  uint32_t looked_at_ = 0;  // the tick of the last look
  std::vector<std::vector<Hold>> contexts_;  // by context + 1
  std::vector<Hold> lost_;                   // windows whose records were lost: every context
  std::vector<Hold> library_;                // every library thread's holds, merged
  std::vector<PlatformSwitch> recent_;       // the last ones, oldest first
};

}  // namespace pbsim::chaos_run
