// A simulated CC station: the communication controller of an I/O station and
// the plates it carries, as one bus slave behind the master card.
//
// The station serves register requests that arrive in its 112 output bytes
// and puts each reply into its 112 input bytes, where the reply stays until
// the next one replaces it. The card hands over the same request on every bus
// cycle, so a request is served once: only a frame that differs from the last
// one served (sequence byte or content) is new.
//
// Register file, as the firmware lays it out:
//   0 ..       input block: marker, 0, analog area, digital area, marker
//   640 ..     output block as last written by the master
//   0x500 ..   configuration block: identity, plate count, 8 registers per
//              plate, identity again
// Where blocks overlap (very large stations), the configuration block wins,
// then the input block, then the written registers; registers of the file
// that no block covers read as 0.
//
// Timing follows the tick of the bus cycle the card passes in. A test or tool
// sets inputs, reads outputs and turns fault knobs from its own thread while
// the card thread runs the bus; every member takes the lock, unless the
// station is made for one thread (every call from the same thread).
//
// The input block is kept made: a read copies from it, and it is made again
// only once an input, the plates, the identity or the marker fault changed.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "iodb/limits.h"
#include "sim/bus_slave.h"

namespace pb::sim {

// Function codes of the station link.
inline constexpr uint8_t function_read_block = 3;
inline constexpr uint8_t function_write_block = 16;
inline constexpr uint8_t function_station_command = 6;

// Plate status values in a descriptor.
inline constexpr uint8_t plate_status_good = 0;
inline constexpr uint8_t plate_status_faulted = 0xE0;
inline constexpr uint8_t plate_status_unreadable = 0x01;  // any other nonzero value

// Fixed top bits of the output block's marker words: 0xE000 | (identity & 0x0FFF).
inline constexpr uint16_t output_marker_bits = 0xE000;

// Registers 0 .. register_file_registers - 1 exist: room for the largest
// configuration block and for the largest output block the master writes.
inline constexpr int register_file_registers = config_block_register + 8 * station_plates_max + 3;
static_assert(register_file_registers == output_base_register + output_block_registers_max);

// One plate as its descriptor in the configuration block gives it. Counts are
// not clamped, so a test can describe a plate the master must refuse.
struct CcPlate {
  uint8_t plate_no = 0;
  uint8_t type = 0;      // bit 7 clear; the master sets it
  uint8_t status = plate_status_good;
  uint8_t ai_count = 0;  // analog inputs
  uint8_t di_words = 0;  // digital-input words of 16 inputs, at most 8
  uint8_t ao_count = 0;  // analog outputs
  uint8_t do_words = 0;  // digital-output words of 16 outputs, at most 8
  uint16_t ai_offset = 0;  // r4: first analog input in the analog-input area
  uint16_t di_offset = 0;  // r5: first digital-input word in the digital-input area
  uint16_t ao_offset = 0;  // r6: first analog output in the analog-output area
  uint16_t do_offset = 0;  // r7: first digital-output word in the digital-output area
};

// The plates with their four offsets laid out in plate order: plate 0 at
// offset 0 of each area, plate 1 right after it, and so on.
std::vector<CcPlate> LayOutPlates(std::vector<CcPlate> plates);

// Laid-out plates whose output block has exactly output_block_registers
// registers (3 to 3 + 32 * 128), filled with analog outputs 128 per plate.
std::vector<CcPlate> PlatesForOutputBlock(int output_block_registers);

// How the station spoils its replies (function code, CRC stay consistent
// with the spoiled frame except for kBadCrc and kBadCrcLow).
enum class ReplyFault : uint8_t {
  kNone,
  kBadCrc,         // the CRC's high byte (the frame's last) does not match the frame
  kWrongAddress,   // byte 1 is not the station's link address
  kWrongFunction,  // byte 2 has bit 7 set
  kWrongSequence,  // byte 0 is the request's plus 128
  kBadCrcLow,      // the CRC's low byte does not match the frame
};

// How the station spoils the marker words of its input block.
enum class InputMarkerFault : uint8_t {
  kNone,
  kWrongLowByte,   // both markers equal, low byte not the identity's
  kLastDiffers,    // closing marker differs from the first in its high byte
  kOtherHighByte,  // both markers equal, high byte not the identity's (still valid)
};

// What the station does with a read that passes the end of its register file.
enum class BeyondFileRead : uint8_t {
  kIgnored,  // no reply
  kZeros,    // the missing registers read as 0
};

inline constexpr uint8_t any_function = 0;  // a ReplyFault that hits every reply

struct CcStationFaults {
  ReplyFault reply = ReplyFault::kNone;
  uint8_t reply_fault_function = any_function;  // only replies to this function code
  uint32_t reply_latency_ticks = 0;  // 0: the reply is in the next input bytes produced
  // Silent: nothing served, nothing placed, from silent_from_tick up to but not
  // including silent_to_tick, or for ever while silent_until_cleared.
  bool silent = false;
  bool silent_until_cleared = false;
  uint32_t silent_from_tick = 0;
  uint32_t silent_to_tick = 0;
  InputMarkerFault input_markers = InputMarkerFault::kNone;
  // A reply spoiled by kBadCrc, kBadCrcLow, kWrongAddress or kWrongFunction
  // carries spoiled registers too, so that a master that takes it shows it:
  // every data register of the input block with both top bits set, and the
  // identity word of the configuration block (first and closing) with bit 8
  // flipped (its low byte, which the input block's marker shows, stays).
  bool spoil_payload = false;
  BeyondFileRead beyond_file_reads = BeyondFileRead::kIgnored;
};

struct StationCommandRecord {
  uint8_t param_a = 0;  // byte 9 of the command frame
  uint8_t param_b = 0;  // byte 8
  uint32_t tick = 0;
};

// One request as the station heard it, for tools that explain a run.
struct HeardRequest {
  uint32_t tick = 0;
  uint8_t sequence = 0;  // byte 0 of the frame
  uint8_t function = 0;
  uint16_t first_register = 0;  // read and write block requests
  uint16_t registers = 0;
  bool answered = false;  // a reply was made (it may still be spoiled, or late)
  ReplyFault spoiled = ReplyFault::kNone;
  uint32_t reply_latency_ticks = 0;
  bool after_silence = false;  // first heard while silent, served once it spoke again
  // The two bus cycles before the one that heard it (0 before the first):
  // the master put the request into the card after the one at
  // cycle_before_tick.
  uint32_t cycle_before_tick = 0;
  uint32_t second_cycle_before_tick = 0;
  bool markers_wrong = false;  // a read of the input block, served with markers that do not match
};

// A reply as it went out into the station's input bytes.
struct ReplyOut {
  uint32_t request_tick = 0;  // HeardRequest::tick of the request it answers
  uint32_t tick = 0;          // of the bus cycle that put it out
};

class CcStationModel : public BusSlave {
 public:
  CcStationModel(TickSource ticks, uint8_t cc_no, uint16_t identity, std::vector<CcPlate> plates,
                 bool one_thread = false);

  // Layout, changeable at run time (a station that gains or loses plates).
  // Plates that stay keep their input and received output values.
  void SetPlates(std::vector<CcPlate> plates);
  // The same for plates moved between slots: a plate keeps its inputs and
  // received outputs by its plate number (the first unused old plate with
  // that number); a plate number new to the list starts at 0.
  void SetPlatesByNumber(std::vector<CcPlate> plates);
  void SetPlateStatus(int plate, uint8_t status);
  void SetIdentity(uint16_t identity);
  std::vector<CcPlate> Plates() const;
  uint16_t Identity() const;
  int InputRegisterCount() const;   // 3 + sum of (AI count + DI words)
  int OutputRegisterCount() const;  // 3 + sum of (AO count + DO words)

  // Inputs the station reports from the next read on; plate is the position
  // in the plate list, k the point within the plate. Out of range is ignored.
  void SetAnalogInput(int plate, int k, uint16_t value);
  void SetDigitalInput(int plate, int k, bool on);

  // Outputs as decoded from the registers written so far; 0 / false before
  // the first write and out of range.
  uint16_t AnalogOutput(int plate, int k) const;
  bool DigitalOutput(int plate, int k) const;
  // Tick of the write at which one of the plate's outputs last changed.
  std::optional<uint32_t> OutputChangedTick(int plate) const;
  // The output block's registers (from 640) as last written.
  std::vector<uint16_t> OutputBlock() const;

  // Fault knobs.
  void SetFaults(const CcStationFaults& faults);
  CcStationFaults Faults() const;
  void SetReplyFault(ReplyFault fault, uint8_t function = any_function);
  void SetReplyLatency(uint32_t ticks);
  void SetSilent(uint32_t from_tick, uint32_t to_tick);
  void SetSilentUntilCleared();  // from the tick source's current tick
  void ClearSilent();
  void SetInputMarkerFault(InputMarkerFault fault);
  void SetSpoiledPayload(bool on);
  void SetBeyondFileReads(BeyondFileRead mode);
  // The station restarted: its output registers, and the outputs they
  // decode to, are 0 until the master writes them again; a block write in
  // progress starts over.
  void ForgetOutputs();
  // Firmware that takes outputs only from a whole block whose two marker
  // words are right (off: every written register is decoded at once).
  void SetOutputsFromWholeBlocks(bool on);

  // Counters. A request counts once when it is served, answered or not.
  uint32_t RequestCount(uint8_t function) const;
  uint32_t OutputBlockWrites() const;   // writes that completed the whole block, from 640 on
  uint32_t OutputMarkerErrors() const;  // completed blocks whose marker words were wrong
  std::vector<StationCommandRecord> Commands() const;
  std::size_t CommandCount() const;
  std::optional<uint32_t> LastRequestTick() const;
  uint32_t RepliesPlaced() const;
  // The requests heard since the last call, oldest first; each new frame
  // once, also those a silent station let pass unanswered. The record keeps
  // at most heard_requests_max between two calls.
  std::vector<HeardRequest> TakeHeardRequests();
  // The same into a caller's vector, whose storage the record keeps for the
  // next requests: a caller that asks every cycle allocates nothing.
  void TakeHeardRequests(std::vector<HeardRequest>& into);
  static constexpr std::size_t heard_requests_max = 4096;
  // The replies put out since the last call, oldest first (at most
  // heard_requests_max between two calls), into a caller's vector as above.
  void TakeRepliesOut(std::vector<ReplyOut>& into);
  // Whole blocks whose outputs were taken (every completed block while
  // SetOutputsFromWholeBlocks is off).
  uint32_t OutputBlocksApplied() const;
  // Frames in the output bytes that are no request of this station's link:
  // unknown function, a length past the window, another link address, a
  // wrong CRC, a byte count that does not match. Counted once per content.
  uint32_t MalformedFrames() const;
  // Writes outside the output block's largest extent (640 to 640 + 899) and
  // reads past the end of the register file.
  uint32_t StrayAccesses() const;

  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) override;
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t tick) override;

 private:
  struct Plate {
    CcPlate descriptor;
    std::vector<uint16_t> ai;
    std::vector<uint16_t> di;  // words of 16 inputs, input k at bit k % 16 of word k / 16
    std::vector<uint16_t> ao;
    std::vector<bool> dout;
    std::optional<uint32_t> changed_tick;
  };
  // A reply frame; every reply fits the station's input bytes.
  struct Reply {
    std::array<uint8_t, station_window_bytes> bytes;
    int size = 0;
    bool empty() const { return size == 0; }
    void Put(uint8_t byte) { bytes[static_cast<size_t>(size++)] = byte; }
    void PutWord(uint16_t value) {
      Put(static_cast<uint8_t>(value >> 8));
      Put(static_cast<uint8_t>(value & 0xFF));
    }
    void Seal();  // closes the frame with its CRC, low byte first
  };
  struct PendingReply {
    uint32_t due_tick = 0;
    uint32_t request_tick = 0;
    Reply reply;
  };

  static void Shape(Plate& plate);
  bool SilentAt(uint32_t tick) const;
  int InputCountLocked() const { return input_count_; }
  int OutputCountLocked() const { return output_count_; }
  void CountRegisters();  // after the plates changed
  uint16_t OutputMarker() const;
  std::vector<uint16_t> ConfigBlock() const;
  // The input block's registers, made again if anything they show changed.
  const std::vector<uint16_t>& InputBlock();
  void MakeInputBlock();
  // The lock of a member, unless one_thread_.
  std::unique_lock<std::mutex> Lock() const {
    return one_thread_ ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(mutex_);
  }
  void Serve(std::span<const uint8_t> frame, uint32_t tick, Reply& reply);
  void ServeRead(std::span<const uint8_t> frame, Reply& reply);
  void ServeWrite(std::span<const uint8_t> frame, uint32_t tick, Reply& reply);
  void ServeCommand(std::span<const uint8_t> frame, uint32_t tick, Reply& reply);
  void DecodeOutputs(uint32_t tick);
  void TrackBlockWrite(int first, int count, uint32_t tick);
  void CountMalformed(std::span<const uint8_t> window);
  void Spoil(Reply& reply, std::span<const uint8_t> frame) const;
  void SpoilPayload(Reply& reply, std::span<const uint8_t> frame) const;

  const TickSource ticks_;
  const uint8_t cc_no_;
  const bool one_thread_;
  mutable std::mutex mutex_;
  uint16_t identity_;
  std::vector<Plate> plates_;
  std::vector<uint16_t> written_;  // every register of the file as last written
  CcStationFaults faults_;
  std::vector<uint8_t> last_served_;
  std::vector<PendingReply> pending_;
  std::array<uint8_t, station_window_bytes> inputs_{};
  std::optional<int> block_write_next_;  // next register of a block write in progress
  std::array<uint32_t, 256> requests_{};
  uint32_t output_block_writes_ = 0;
  uint32_t output_marker_errors_ = 0;
  uint32_t replies_placed_ = 0;
  bool whole_blocks_ = false;
  uint32_t blocks_applied_ = 0;
  uint32_t malformed_frames_ = 0;
  uint32_t stray_accesses_ = 0;
  std::vector<uint8_t> last_malformed_;
  std::vector<StationCommandRecord> commands_;
  std::optional<uint32_t> last_request_tick_;
  std::vector<uint8_t> last_heard_silent_;
  std::vector<HeardRequest> heard_;
  std::vector<ReplyOut> replies_out_;
  uint32_t cycle_tick_ = 0, cycle_before_tick_ = 0;  // of the last two bus cycles
  int input_count_ = 3;   // 3 + sum of (AI count + DI words)
  int output_count_ = 3;  // 3 + sum of (AO count + DO words)
  std::vector<uint16_t> input_block_;  // registers 0 .. InputCountLocked() - 1
  bool input_block_made_ = false;
};

}  // namespace pb::sim
