// Test doubles for the station link: a card that carries one station's request
// and reply windows every 10 ms, and a station that answers from a register
// bank. Both run on library threads, so in virtual time they run one at a time
// with the station thread and need no lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "iodb/iodb.h"

namespace pb::test {

// A request as the station received it.
struct Frame {
  std::vector<uint8_t> bytes;
  uint32_t tick = 0;
  uint8_t function() const { return bytes.size() > 2 ? bytes[2] : 0; }
  uint16_t first() const { return static_cast<uint16_t>(bytes[3] << 8 | bytes[4]); }
  uint16_t count() const { return static_cast<uint16_t>(bytes[5] << 8 | bytes[6]); }
};

// Rewrites the last two bytes with the CRC of the others, low byte first.
void FixCrc(std::vector<uint8_t>& frame);

class FakeStation {
 public:
  explicit FakeStation(uint8_t cc_no);

  uint8_t cc_no;
  std::vector<uint16_t> registers;  // the whole register space
  std::vector<Frame> requests;      // every new request, in order
  struct Command {
    uint8_t parameter_a, parameter_b;
  };
  std::vector<Command> commands;
  // Answers nothing; the last reply stays in the window. A request it leaves
  // unanswered is answered when it speaks again.
  bool silent = false;
  // Called for each new request with the reply about to be given: may change
  // it, or return false to leave it unanswered.
  std::function<bool(const Frame& request, std::vector<uint8_t>& reply)> on_request;
  uint8_t window[station_window_bytes] = {};  // the reply bytes the station presents

  // Register values of write requests seen, for function 16 frames.
  std::vector<const Frame*> Writes() const;
  std::vector<const Frame*> Reads() const;

  void Receive(const uint8_t* bytes, int length, uint32_t tick);

 private:
  std::vector<uint8_t> last_request_;
  bool answered_ = false;
};

// In virtual time with interleaving, a pass runs with no preemption point.
class FakeCard {
 public:
  FakeCard(CcStation& station, FakeStation& peer) : station_(station), peer_(peer) {}
  bool honour_gate = false;    // carry requests only while the host's gate is open
  bool signal_always = false;  // wake the link on every pass, whatever the reply's first byte
  void Start();

 private:
  static void Run(void* self);
  CcStation& station_;
  FakeStation& peer_;
};

// Station record as the configuration load leaves it: Offline, base registers,
// windows, an event.
void SetUpStation(CcStation& station, uint8_t cc_no, uint16_t input_offset, uint16_t output_offset);

// The tables as the load leaves them for that one station (CC 5, its request
// at 200, its reply at 100) serving station numbers 1 and 2, the host's
// record allowing outputs, and the card started.
void LoadOneStation(CcStation& station, HostStatusBlock* host);

// Runs work on a library thread: the link waits on events, which only
// library threads do. Advances virtual time until it is done.
struct JobResult {
  uint16_t result;
  uint32_t done_tick;
};
JobResult RunOnLibraryThread(std::function<uint16_t()> work, uint32_t limit_ms = 600000);

struct PlateDescriptor {
  uint8_t plate_no = 0, type = 0, status = 0;
  uint8_t di_words = 0, ai_count = 0, do_words = 0, ao_count = 0;
  uint16_t ai_offset = 0, di_offset = 0, ao_offset = 0, do_offset = 0;
};

// The configuration block registers from 0x500 for these plates, packed with
// consecutive offsets unless given.
std::vector<uint16_t> ConfigBlock(uint16_t identity, const std::vector<PlateDescriptor>& plates);
// Plates with consecutive offsets in each area.
std::vector<PlateDescriptor> PackedPlates(std::vector<PlateDescriptor> plates);

// ReceiveBuffer and ReceivedCount as a read of these registers leaves them.
void LoadReceiveBuffer(CcStation& station, const std::vector<uint16_t>& registers);

void StoreRegisters(FakeStation& peer, uint16_t first, const std::vector<uint16_t>& values);

}  // namespace pb::test
