// What the families that judge a station's link as the station hears it keep
// from one look to the next: the read being heard in chunks
// (chaos_read_chunks.cpp), a station started again after the driver
// unconfigured it (chaos_restart.cpp), and the last reply that went out
// (chaos_timing.cpp).
#pragma once

#include <cstdint>
#include <optional>

#include "sim/cc_station.h"

namespace pbsim::chaos_run {

// A reply the driver surely took, or surely refused, or neither.
enum class ReplyFate { taken, refused, unsure };

struct ChunkWatch {
  std::optional<pb::sim::HeardRequest> last;  // the last request heard, not one served after a silence
  ReplyFate last_fate = ReplyFate::unsure;
  bool last_served_late = false;  // served once the station spoke again
  // The config block read heard since its first chunk: registers so far, and
  // whether every chunk's reply was surely taken.
  bool config_chain = false;
  uint32_t config_registers = 0;
  bool config_sure = false;
};

struct RestartWatch {
  bool have_last = false;
  bool last_cyclic = false;
  uint8_t last_sequence = 0;
  // Unconfigured by the driver (lost, or its input block refused) and read
  // again: the output block writes it owes once cyclic (0: none, or not judged).
  int writes_due = 0;
  uint32_t restart_tick = 0;
  // The block being heard: an input block read from 0 or an output block
  // written from 640, in chunks; what the run knows of its replies.
  enum class Block { none, input, output } block = Block::none;
  uint32_t block_registers = 0;
  uint32_t block_first_tick = 0;
  bool block_sure = false;     // every chunk's reply surely taken
  bool block_refused = false;  // a chunk's reply surely refused
  bool markers_changed = false;  // the layout or the markers changed since the restart
};

struct PromptWatch {
  std::optional<pb::sim::HeardRequest> last;  // the last request heard
  std::optional<uint32_t> reply_tick;         // its reply went out then
  bool overwritten = false;  // another reply (a late one) went out after it
};

struct LinkWatch {
  ChunkWatch chunks;
  RestartWatch restart;
  PromptWatch prompt;
};

}  // namespace pbsim::chaos_run
