/*
 * Plays the station's side of a request and reply exchange over fixed byte windows. ReceiveOutputs
 * recognises a frame, passes over repeated, foreign and damaged ones, serves a new one and queues
 * its reply with a due tick; ProduceInputs later moves due replies into the input bytes. Reads are
 * answered from the plates' inputs, the configuration block and the written registers, while
 * writes go into written_ and are decoded from there into plate outputs. Faults act at different
 * stages: marker faults when the input block is made, silence in both bus calls, reply faults on
 * the finished frame. The mutex is not recursive, so the private helpers expect it held and must
 * not call a member that locks.
 */
#include "sim/cc_station.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>
#include <utility>

#include "sim/crc16_model.h"

namespace pb::sim {
namespace {

// Must equal the number of registers ConfigBlock pushes per plate, because the end of the
// configuration block is computed from it.
constexpr int descriptor_registers = 8;
// Seven bytes up to the register count, then two CRC bytes.
constexpr int read_request_frame_bytes = 9;
constexpr int command_frame_bytes = 12;
constexpr int command_crc_covered_bytes = 9;  // the command's CRC leaves out byte 9
constexpr int write_header_bytes = 9;          // seq, addr, function, first, n, byte count

// Reads a word sent high byte first: bytes 0x02 0x80 give 0x0280 = 640. The span is indexed
// without a check, so the caller must know that at + 1 lies inside the frame.
uint16_t Word(std::span<const uint8_t> frame, int at) {
  return static_cast<uint16_t>(frame[at] << 8 | frame[at + 1]);
}


// Length of the request that starts the window, 0 when no request can be told.
int RequestLength(std::span<const uint8_t> window) {
  // The function code in byte 2 decides the length, so fewer than three bytes tell nothing.
  if (window.size() < 3) return 0;
  int length = 0;
  switch (window[2]) {
    case function_read_block: length = read_request_frame_bytes; break;
    case function_station_command: length = command_frame_bytes; break;
    case function_write_block:
      if (window.size() < write_header_bytes) return 0;
      // The length follows from the register count, not from the byte count in the frame;
      // ServeWrite compares the two later. Ten registers give 9 + 20 + 2 = 31 bytes.
      length = write_header_bytes + 2 * Word(window, 5) + 2;
      break;
    default: return 0;
  }
  // A frame that claims more bytes than the window holds is refused here, so later code can index
  // up to the returned length.
  return length <= static_cast<int>(window.size()) ? length : 0;
}

// The CRC sits in the last two bytes, low byte first. A 9-byte read request is covered up to byte
// 6; a 12-byte command is covered up to byte 8 with its CRC in bytes 10 and 11, so a change in
// byte 9 alone still passes. The frame must come from RequestLength, which guarantees that these
// bytes exist.
bool CrcMatches(std::span<const uint8_t> frame) {
  const int length = static_cast<int>(frame.size());
  const int covered = frame[2] == function_station_command ? command_crc_covered_bytes : length - 2;
  const uint16_t crc = Crc16Modbus(frame.first(covered));
  return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

// Tick a lies at or after tick b, across the wrap.
bool AtOrAfter(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) >= 0; }

}  // namespace

// Each area has its own running total, and a plate gets the total before its own count is added.
// Analog input counts 8, 0 and 4 give offsets 0, 8 and 8. Offsets the caller had filled in are
// overwritten.
std::vector<CcPlate> LayOutPlates(std::vector<CcPlate> plates) {
  uint16_t ai = 0, di = 0, ao = 0, dout = 0;
  for (CcPlate& plate : plates) {
    plate.ai_offset = ai;
    plate.di_offset = di;
    plate.ao_offset = ao;
    plate.do_offset = dout;
    ai = static_cast<uint16_t>(ai + plate.ai_count);
    di = static_cast<uint16_t>(di + plate.di_words);
    ao = static_cast<uint16_t>(ao + plate.ao_count);
    dout = static_cast<uint16_t>(dout + plate.do_words);
  }
  return plates;
}

std::vector<CcPlate> PlatesForOutputBlock(int output_block_registers) {
  assert(output_block_registers >= 3 && output_block_registers <= 3 + station_plates_max * points_per_kind_max);
  std::vector<CcPlate> plates;
  // The three registers taken off are the two markers and the zero word. For 203 registers 200 are
  // left, which gives plates of 128 and 72 analog outputs; for 3 the list stays empty.
  for (int left = output_block_registers - 3; left > 0; left -= points_per_kind_max) {
    CcPlate plate;
    plate.plate_no = static_cast<uint8_t>(plates.size());
    plate.ao_count = static_cast<uint8_t>(std::min(left, points_per_kind_max));
    plates.push_back(plate);
  }
  return LayOutPlates(std::move(plates));
}

// The CRC covers what is in the frame at this moment, so this comes after the last Put. A byte
// changed afterwards no longer matches the CRC, which Spoil uses for the bad CRC faults.
void CcStationModel::Reply::Seal() {
  const uint16_t crc = Crc16Modbus(std::span<const uint8_t>(bytes.data(), static_cast<size_t>(size)));
  Put(static_cast<uint8_t>(crc & 0xFF));
  Put(static_cast<uint8_t>(crc >> 8));
}

CcStationModel::CcStationModel(TickSource ticks, uint8_t cc_no, uint16_t identity, std::vector<CcPlate> plates,
                               bool one_thread)
    : ticks_(ticks), cc_no_(cc_no), one_thread_(one_thread), identity_(identity), written_(register_file_registers, 0) {
  // Goes through SetPlates so that the point vectors and register counts are set up the same way
  // as in a later layout change.
  SetPlates(std::move(plates));
}

// Fits the value vectors to the descriptor. resize keeps the values of points that remain, drops
// those past the new count and starts added ones at 0 or off. Outputs are held one per bit, so 2
// words make 32 entries.
void CcStationModel::Shape(Plate& plate) {
  const CcPlate& d = plate.descriptor;
  plate.ai.resize(d.ai_count, 0);
  plate.di.resize(d.di_words, 0);
  plate.ao.resize(d.ao_count, 0);
  plate.dout.resize(16 * d.do_words, false);
}

// Values stay with the position in the list, whatever plate number the new descriptor carries. For
// plates that change position use SetPlatesByNumber.
void CcStationModel::SetPlates(std::vector<CcPlate> plates) {
  // The plate count travels in one byte of register 0x501.
  assert(plates.size() <= 0xFF);
  const auto lock = Lock();
  input_block_made_ = false;
  plates_.resize(plates.size());
  for (size_t i = 0; i < plates.size(); ++i) {
    plates_[i].descriptor = plates[i];
    Shape(plates_[i]);
  }
  // The counts have to follow the new descriptors before the lock is released, since the block
  // bounds used for reads and writes come from them.
  CountRegisters();
}

void CcStationModel::SetPlatesByNumber(std::vector<CcPlate> plates) {
  assert(plates.size() <= 0xFF);
  const auto lock = Lock();
  input_block_made_ = false;
  std::vector<Plate> old = std::move(plates_);
  // Marks old plates already handed out, so that two new plates with the same number get two
  // different old ones, in list order, and none is moved from twice.
  std::vector<bool> taken(old.size(), false);
  plates_.clear();
  plates_.resize(plates.size());
  for (size_t i = 0; i < plates.size(); ++i) {
    for (size_t j = 0; j < old.size(); ++j) {
      if (taken[j] || old[j].descriptor.plate_no != plates[i].plate_no) continue;
      taken[j] = true;
      plates_[i] = std::move(old[j]);
      break;
    }
    // Set after the move, which brought the old descriptor along. Shape then fits the kept values
    // to the new counts.
    plates_[i].descriptor = plates[i];
    Shape(plates_[i]);
  }
  CountRegisters();
}

void CcStationModel::SetPlateStatus(int plate, uint8_t status) {
  const auto lock = Lock();
  if (plate >= 0 && plate < static_cast<int>(plates_.size())) plates_[plate].descriptor.status = status;
  input_block_made_ = false;
}

void CcStationModel::SetIdentity(uint16_t identity) {
  const auto lock = Lock();
  // The identity shows in the input markers and the configuration block, and it also changes the
  // marker words expected of the next completed output block.
  identity_ = identity;
  input_block_made_ = false;
}

std::vector<CcPlate> CcStationModel::Plates() const {
  const auto lock = Lock();
  std::vector<CcPlate> plates;
  for (const Plate& plate : plates_) plates.push_back(plate.descriptor);
  return plates;
}

uint16_t CcStationModel::Identity() const {
  const auto lock = Lock();
  return identity_;
}

int CcStationModel::InputRegisterCount() const {
  const auto lock = Lock();
  return InputCountLocked();
}

int CcStationModel::OutputRegisterCount() const {
  const auto lock = Lock();
  return OutputCountLocked();
}

// Starts from 3 for the opening marker, the zero word and the closing marker, so a station without
// plates still has valid blocks. A plate with 8 analog inputs and 2 digital words brings the input
// count to 13.
void CcStationModel::CountRegisters() {
  input_count_ = 3;
  output_count_ = 3;
  for (const Plate& plate : plates_) {
    input_count_ += plate.descriptor.ai_count + plate.descriptor.di_words;
    output_count_ += plate.descriptor.ao_count + plate.descriptor.do_words;
  }
}

// Only the low 12 bits of the identity take part: 0x1234 gives 0xE234.
uint16_t CcStationModel::OutputMarker() const {
  return static_cast<uint16_t>(output_marker_bits | (identity_ & 0x0FFF));
}

void CcStationModel::SetAnalogInput(int plate, int k, uint16_t value) {
  const auto lock = Lock();
  if (plate < 0 || plate >= static_cast<int>(plates_.size())) return;
  auto& ai = plates_[plate].ai;
  // An unchanged value returns early, so the input block that is already made stays in use.
  if (k < 0 || k >= static_cast<int>(ai.size()) || ai[k] == value) return;
  ai[k] = value;
  input_block_made_ = false;
}

void CcStationModel::SetDigitalInput(int plate, int k, bool on) {
  const auto lock = Lock();
  if (plate < 0 || plate >= static_cast<int>(plates_.size())) return;
  auto& di = plates_[plate].di;
  if (k < 0 || k >= 16 * static_cast<int>(di.size())) return;
  // Point 19 is bit 3 of word 1, mask 0x0008.
  uint16_t& word = di[static_cast<size_t>(k / 16)];
  const uint16_t bit = static_cast<uint16_t>(1u << (k % 16));
  if (((word & bit) != 0) == on) return;
  word = static_cast<uint16_t>(on ? word | bit : word & ~bit);
  input_block_made_ = false;
}

// Gives the decoded value, not the register: while outputs are taken from whole blocks only, a
// chunk just written does not show here yet.
uint16_t CcStationModel::AnalogOutput(int plate, int k) const {
  const auto lock = Lock();
  if (plate < 0 || plate >= static_cast<int>(plates_.size())) return 0;
  const auto& ao = plates_[plate].ao;
  return k >= 0 && k < static_cast<int>(ao.size()) ? ao[k] : 0;
}

bool CcStationModel::DigitalOutput(int plate, int k) const {
  const auto lock = Lock();
  if (plate < 0 || plate >= static_cast<int>(plates_.size())) return false;
  const auto& dout = plates_[plate].dout;
  return k >= 0 && k < static_cast<int>(dout.size()) && dout[k];
}

// Empty for a position out of range and for a plate whose outputs have not changed so far.
std::optional<uint32_t> CcStationModel::OutputChangedTick(int plate) const {
  const auto lock = Lock();
  if (plate < 0 || plate >= static_cast<int>(plates_.size())) return std::nullopt;
  return plates_[plate].changed_tick;
}

std::vector<uint16_t> CcStationModel::OutputBlock() const {
  const auto lock = Lock();
  // A layout can describe more output registers than the file has room for, so the end is cut at
  // the file's end.
  const int end = std::min(output_base_register + OutputCountLocked(), register_file_registers);
  return {written_.begin() + output_base_register, written_.begin() + end};
}

void CcStationModel::SetFaults(const CcStationFaults& faults) {
  const auto lock = Lock();
  faults_ = faults;
  input_block_made_ = false;
}

CcStationFaults CcStationModel::Faults() const {
  const auto lock = Lock();
  return faults_;
}

// Takes effect on requests served from now on. A reply already queued was spoiled, or left whole,
// when it was made.
void CcStationModel::SetReplyFault(ReplyFault fault, uint8_t function) {
  const auto lock = Lock();
  faults_.reply = fault;
  faults_.reply_fault_function = function;
}

void CcStationModel::SetReplyLatency(uint32_t ticks) {
  const auto lock = Lock();
  // The due tick is fixed when a request is served, so replies already waiting keep their old
  // latency.
  faults_.reply_latency_ticks = ticks;
}

void CcStationModel::SetSilent(uint32_t from_tick, uint32_t to_tick) {
  const auto lock = Lock();
  faults_.silent = true;
  faults_.silent_until_cleared = false;
  faults_.silent_from_tick = from_tick;
  faults_.silent_to_tick = to_tick;
}

void CcStationModel::SetSilentUntilCleared() {
  const uint32_t now = ticks_ ? ticks_() : 0;  // read before the lock: the card may hold its own
  const auto lock = Lock();
  faults_.silent = true;
  faults_.silent_until_cleared = true;
  faults_.silent_from_tick = now;
}

void CcStationModel::ClearSilent() {
  const auto lock = Lock();
  faults_.silent = false;
  faults_.silent_until_cleared = false;
}

void CcStationModel::SetInputMarkerFault(InputMarkerFault fault) {
  const auto lock = Lock();
  faults_.input_markers = fault;
  input_block_made_ = false;
}

// Has an effect only on replies that a reply fault hits, because Spoil returns before it for the
// others.
void CcStationModel::SetSpoiledPayload(bool on) {
  const auto lock = Lock();
  faults_.spoil_payload = on;
}

void CcStationModel::SetBeyondFileReads(BeyondFileRead mode) {
  const auto lock = Lock();
  faults_.beyond_file_reads = mode;
}

void CcStationModel::ForgetOutputs() {
  const auto lock = Lock();
  std::fill(written_.begin() + output_base_register,
            written_.begin() + std::min<size_t>(written_.size(), output_base_register + output_block_registers_max), 0);
  block_write_next_.reset();
  for (Plate& plate : plates_) {
    // Looked at before the fills below, since afterwards nothing tells whether the plate had an
    // output set.
    const bool had = std::any_of(plate.ao.begin(), plate.ao.end(), [](uint16_t v) { return v != 0; }) ||
                     std::any_of(plate.dout.begin(), plate.dout.end(), [](bool on) { return on; });
    std::fill(plate.ao.begin(), plate.ao.end(), 0);
    std::fill(plate.dout.begin(), plate.dout.end(), false);
    // There is no tick argument here, so the change is dated with the latest bus cycle. A plate
    // that was already all zero keeps its old tick.
    if (had) plate.changed_tick = cycle_tick_;
  }
}

// Only switches the mode; the plate outputs stay as they are until a later write is decoded.
void CcStationModel::SetOutputsFromWholeBlocks(bool on) {
  const auto lock = Lock();
  whole_blocks_ = on;
}

uint32_t CcStationModel::OutputBlocksApplied() const {
  const auto lock = Lock();
  return blocks_applied_;
}

uint32_t CcStationModel::MalformedFrames() const {
  const auto lock = Lock();
  return malformed_frames_;
}

uint32_t CcStationModel::StrayAccesses() const {
  const auto lock = Lock();
  return stray_accesses_;
}

uint32_t CcStationModel::RequestCount(uint8_t function) const {
  const auto lock = Lock();
  return requests_[function];
}

uint32_t CcStationModel::OutputBlockWrites() const {
  const auto lock = Lock();
  return output_block_writes_;
}

uint32_t CcStationModel::OutputMarkerErrors() const {
  const auto lock = Lock();
  return output_marker_errors_;
}

std::vector<StationCommandRecord> CcStationModel::Commands() const {
  const auto lock = Lock();
  return commands_;
}

std::size_t CcStationModel::CommandCount() const {
  const auto lock = Lock();
  return commands_.size();
}

std::optional<uint32_t> CcStationModel::LastRequestTick() const {
  const auto lock = Lock();
  return last_request_tick_;
}

uint32_t CcStationModel::RepliesPlaced() const {
  const auto lock = Lock();
  return replies_placed_;
}

bool CcStationModel::SilentAt(uint32_t tick) const {
  if (!faults_.silent) return false;
  if (faults_.silent_until_cleared) return AtOrAfter(tick, faults_.silent_from_tick);
  // Both sides are unsigned distances from the start, so the window may cross the wrap: from
  // 0xFFFFFFF0 to 0x10 it lasts 32 ticks. Equal ends give an empty window.
  return tick - faults_.silent_from_tick < faults_.silent_to_tick - faults_.silent_from_tick;
}

// Built anew for a read that touches it, so a changed plate or identity needs no invalidation
// here. Bytes are packed in pairs: 2 digital words and 8 analog inputs give 0x0208.
std::vector<uint16_t> CcStationModel::ConfigBlock() const {
  std::vector<uint16_t> block;
  block.reserve(descriptor_registers * plates_.size() + 3);
  block.push_back(identity_);
  block.push_back(static_cast<uint16_t>(plates_.size()));
  for (const Plate& plate : plates_) {
    const CcPlate& d = plate.descriptor;
    block.push_back(static_cast<uint16_t>(d.plate_no << 8 | d.type));
    block.push_back(d.status);
    block.push_back(static_cast<uint16_t>(d.di_words << 8 | d.ai_count));
    block.push_back(static_cast<uint16_t>(d.do_words << 8 | d.ao_count));
    block.push_back(d.ai_offset);
    block.push_back(d.di_offset);
    block.push_back(d.ao_offset);
    block.push_back(d.do_offset);
  }
  block.push_back(identity_);
  return block;
}

// The reference stays good only while the lock is held, because a later call may refill the same
// vector.
const std::vector<uint16_t>& CcStationModel::InputBlock() {
  if (!input_block_made_) MakeInputBlock();
  return input_block_;
}

void CcStationModel::MakeInputBlock() {
  const int count = InputCountLocked();
  input_block_.assign(static_cast<size_t>(count), 0);
  uint16_t* registers = input_block_.data();
  int ai_total = 0;
  // The digital area starts behind the analog inputs of all plates together, so this total is
  // needed before the first plate is placed.
  for (const Plate& plate : plates_) ai_total += plate.descriptor.ai_count;
  // An offset that points past the block loses those points: the block is
  // what the station sends. Where plates overlap, a later plate's analog
  // input replaces a register and its digital inputs are added to it.
  for (const Plate& plate : plates_) {
    // The 2 skips the opening marker and the zero word.
    const int ai_base = plate.descriptor.ai_offset + 2;
    const int ai_end = std::min(static_cast<int>(plate.ai.size()), count - ai_base);
    // An offset past the block makes ai_end zero or negative; the check keeps such a count away
    // from copy_n.
    if (ai_end > 0) std::copy_n(plate.ai.begin(), ai_end, registers + ai_base);
    const int di_base = plate.descriptor.di_offset + 2 + ai_total;
    const int di_end = std::min(static_cast<int>(plate.di.size()), count - di_base);
    for (int w = 0; w < di_end; ++w) registers[di_base + w] |= plate.di[w];
  }
  uint16_t marker = identity_;
  uint16_t closing = identity_;
  // With identity 0x1234, kWrongLowByte sends 0x12CB twice, kLastDiffers closes with 0x1334 after
  // 0x1234, and kOtherHighByte sends 0xED34 twice.
  switch (faults_.input_markers) {
    case InputMarkerFault::kNone: break;
    case InputMarkerFault::kWrongLowByte: marker = closing = identity_ ^ 0x00FF; break;
    case InputMarkerFault::kLastDiffers: closing = identity_ ^ 0x0100; break;
    case InputMarkerFault::kOtherHighByte: marker = closing = identity_ ^ 0xFF00; break;
  }
  registers[0] = marker;
  registers[1] = 0;
  // The closing marker is written after the plates, so a point whose offset lands on the last
  // register cannot replace it.
  registers[count - 1] = closing;
  input_block_made_ = true;
}

// Only the latest content is remembered: frames A, B, A count three times. ServeRead and
// ServeWrite raise the counter directly, as a frame reaches them once and not on every cycle.
void CcStationModel::CountMalformed(std::span<const uint8_t> window) {
  // The card hands over the same bytes on every cycle: count a content once.
  if (std::ranges::equal(window, last_malformed_)) return;
  last_malformed_.assign(window.begin(), window.end());
  ++malformed_frames_;
}

void CcStationModel::ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) {
  const auto lock = Lock();
  // Saved before the shift below, so that a request heard now records the two cycles before this
  // one.
  const uint32_t cycle_before = cycle_tick_, second_cycle_before = cycle_before_tick_;
  cycle_before_tick_ = cycle_tick_;
  cycle_tick_ = tick;
  const int length = RequestLength(outputs);
  // Function 0 with nothing placed yet is an idle window, not a frame.
  if (length == 0) {
    // No length is known for such a frame, so its first bytes, at most 9, stand for its content
    // when repeats are told apart.
    if (outputs.size() >= 3 && outputs[2] != 0) CountMalformed(outputs.first(std::min<size_t>(outputs.size(), 9)));
    return;
  }
  const std::span<const uint8_t> frame = outputs.first(length);
  // Compared before the address and CRC checks to spare the CRC on every repeated cycle. A master
  // that wants the same request served again must change the sequence byte.
  if (std::ranges::equal(frame, last_served_)) return;  // served, so it was for us and whole
  if (frame[1] != cc_no_ || !CrcMatches(frame)) {
    CountMalformed(frame);
    return;
  }
  HeardRequest heard;
  heard.tick = tick;
  heard.cycle_before_tick = cycle_before;
  heard.second_cycle_before_tick = second_cycle_before;
  heard.sequence = frame[0];
  heard.function = frame[2];
  if (frame.size() >= 7) {
    heard.first_register = static_cast<uint16_t>(frame[3] << 8 | frame[4]);
    heard.registers = static_cast<uint16_t>(frame[5] << 8 | frame[6]);
  }
  // A silent station never saw the request; it serves it once it speaks again.
  if (SilentAt(tick)) {
    // Logs a request once although it comes again each cycle. It is kept out of last_served_, so
    // that it still counts as new when the silence ends.
    if (!std::ranges::equal(frame, last_heard_silent_)) {
      last_heard_silent_.assign(frame.begin(), frame.end());
      if (heard_.size() < heard_requests_max) heard_.push_back(heard);
    }
    return;
  }
  // Read before the next line clears the frame it compares with.
  heard.after_silence = std::ranges::equal(frame, last_heard_silent_);
  last_heard_silent_.clear();
  // Remembered even when no reply follows, so an unanswered request is not served and counted
  // again on the next cycle.
  last_served_.assign(frame.begin(), frame.end());
  last_request_tick_ = tick;
  ++requests_[frame[2]];
  // The reply is built in place in the queue and taken out again below if it stays empty. pending_
  // must not grow meanwhile, as that would invalidate the reference.
  PendingReply& pending = pending_.emplace_back();
  // With latency 0 the reply is due in the cycle that heard the request.
  pending.due_tick = tick + faults_.reply_latency_ticks;
  pending.request_tick = tick;
  Reply& reply = pending.reply;
  Serve(frame, tick, reply);
  heard.answered = !reply.empty();
  if (heard.answered && (faults_.reply_fault_function == any_function || faults_.reply_fault_function == frame[2]))
    heard.spoiled = faults_.reply;
  heard.reply_latency_ticks = faults_.reply_latency_ticks;
  // kOtherHighByte is left out because those markers still count as valid.
  heard.markers_wrong = frame[2] == function_read_block && heard.first_register < InputCountLocked() &&
                        (faults_.input_markers == InputMarkerFault::kWrongLowByte ||
                         faults_.input_markers == InputMarkerFault::kLastDiffers);
  if (heard_.size() < heard_requests_max) heard_.push_back(heard);
  if (reply.empty()) {
    pending_.pop_back();
    return;
  }
  // Comes last because it works on a sealed frame and needs its two CRC bytes to be there.
  Spoil(reply, frame);
}

std::vector<HeardRequest> CcStationModel::TakeHeardRequests() {
  const auto lock = Lock();
  std::vector<HeardRequest> taken;
  taken.swap(heard_);
  return taken;
}

void CcStationModel::TakeHeardRequests(std::vector<HeardRequest>& into) {
  const auto lock = Lock();
  into.clear();
  into.swap(heard_);
}

void CcStationModel::TakeRepliesOut(std::vector<ReplyOut>& into) {
  const auto lock = Lock();
  into.clear();
  into.swap(replies_out_);
}

void CcStationModel::ProduceInputs(std::span<uint8_t> inputs, uint32_t tick) {
  const auto lock = Lock();
  if (SilentAt(tick)) {
    // Replies that fall due or wait during a silence are dropped, not postponed. inputs_ is left
    // alone, so the master goes on seeing the last reply placed before it.
    pending_.clear();
  } else {
    // Replies come out in the order they were made; the last one due stays.
    std::erase_if(pending_, [&](const PendingReply& reply) {
      // Replies not yet due stay queued for a later cycle.
      if (!AtOrAfter(tick, reply.due_tick)) return false;
      // Clears the bytes a longer earlier reply would leave behind a shorter one.
      inputs_.fill(0);
      std::copy_n(reply.reply.bytes.begin(), reply.reply.size, inputs_.begin());
      // If several replies fall due in one cycle, each is counted and recorded, although only the
      // last stays in the input bytes.
      ++replies_placed_;
      if (replies_out_.size() < heard_requests_max) replies_out_.push_back({reply.request_tick, tick});
      return true;
    });
  }
  const size_t n = std::min(inputs.size(), inputs_.size());
  std::copy_n(inputs_.begin(), n, inputs.begin());
}

// A handler that leaves the reply empty means that the station does not answer.
void CcStationModel::Serve(std::span<const uint8_t> frame, uint32_t tick, Reply& reply) {
  switch (frame[2]) {
    case function_read_block: return ServeRead(frame, reply);
    case function_write_block: return ServeWrite(frame, tick, reply);
    case function_station_command: return ServeCommand(frame, tick, reply);
    default: return;
  }
}

void CcStationModel::ServeRead(std::span<const uint8_t> frame, Reply& reply) {
  const int first = Word(frame, 3);
  const int count = Word(frame, 5);
  // Put does not check its index, so this bound has to hold before a reply is filled.
  if (count > registers_per_request_max) {
    ++malformed_frames_;
    return;
  }
  const int input_count = InputCountLocked();
  // One past the configuration block: two plates end it at 1280 + 16 + 3 = 1299.
  const int config_end = config_block_register + descriptor_registers * static_cast<int>(plates_.size()) + 3;
  // A layout with more plates or inputs than usual can reach past the register file, and reads of
  // those registers are not stray.
  const int file_end = std::max({register_file_registers, config_end, input_count});
  // Counted in both modes, also when the missing registers are then answered as 0.
  if (first + count > file_end) ++stray_accesses_;
  if (first + count > file_end && faults_.beyond_file_reads == BeyondFileRead::kIgnored) return;
  // Only the blocks the read touches are made.
  const bool touches_config = first < config_end && first + count > config_block_register;
  const std::vector<uint16_t> config = touches_config ? ConfigBlock() : std::vector<uint16_t>{};
  // Null when the read starts behind the input block; the loop below then never gets to the branch
  // that uses it.
  const uint16_t* input = first < input_count ? InputBlock().data() : nullptr;

  for (const uint8_t byte : {frame[0], cc_no_, function_read_block, uint8_t{0x00}, static_cast<uint8_t>(2 * count)})
    reply.Put(byte);
  if (first + count <= std::min<int>(input_count, config_block_register)) {
    // The common read: input registers alone.
    uint8_t* out = reply.bytes.data() + reply.size;
    for (int i = 0; i < count; ++i) {
      // On a little-endian host the swap puts 0x1234 into memory as 0x12, 0x34.
      uint16_t word = input[first + i];
      if constexpr (std::endian::native == std::endian::little) word = static_cast<uint16_t>(word << 8 | word >> 8);
      std::memcpy(out + 2 * i, &word, 2);  // high byte first
    }
    // The copy bypassed Put, so the size is moved by hand before Seal reads it.
    reply.size += 2 * count;
    reply.Seal();
    return;
  }
  // The order of the tests decides which block wins where they overlap. A register that matches
  // none of them lies past the file and keeps the 0.
  for (int r = first; r < first + count; ++r) {
    uint16_t value = 0;
    if (r >= config_block_register && r < config_end) {
      value = config[r - config_block_register];
    } else if (r < input_count) {
      value = input[r];
    } else if (r < register_file_registers) {
      value = written_[r];
    }
    reply.PutWord(value);
  }
  reply.Seal();
}

void CcStationModel::ServeWrite(std::span<const uint8_t> frame, uint32_t tick, Reply& reply) {
  const int first = Word(frame, 3);
  const int count = Word(frame, 5);
  // The second test catches a frame whose byte count disagrees with its register count; it gets no
  // reply.
  if (count > registers_per_request_max || Word(frame, 7) != 2 * count) {
    ++malformed_frames_;
    return;
  }
  // A stray write is counted but still stored and answered as long as it fits the file, for
  // example one to register 10.
  if (first < output_base_register || first + count > output_base_register + output_block_registers_max)
    ++stray_accesses_;
  // Keeps the loop below inside written_. Such a write stores nothing and gets no reply.
  if (first + count > register_file_registers) return;
  for (int i = 0; i < count; ++i) written_[first + i] = Word(frame, write_header_bytes + 2 * i);
  // Done for each chunk, before the rest of the block has arrived. In whole block mode
  // TrackBlockWrite decodes instead, once the end is reached.
  if (!whole_blocks_) DecodeOutputs(tick);
  TrackBlockWrite(first, count, tick);

  for (int i = 0; i < 7; ++i) reply.Put(frame[i]);  // first register and n echoed
  reply.bytes[1] = cc_no_;
  reply.Seal();
}

void CcStationModel::ServeCommand(std::span<const uint8_t> frame, uint32_t tick, Reply& reply) {
  // The two parameters are recorded but not echoed: the reply repeats bytes 0 to 6 and adds a new
  // CRC.
  commands_.push_back({frame[9], frame[8], tick});
  for (int i = 0; i < 7; ++i) reply.Put(frame[i]);
  reply.Seal();
}

void CcStationModel::DecodeOutputs(uint32_t tick) {
  const int count = OutputCountLocked();
  int ao_total = 0;
  // Digital words lie behind the analog outputs of all plates, so the total comes before any plate
  // is decoded.
  for (const Plate& plate : plates_) ao_total += plate.descriptor.ao_count;
  // A word of the block that lies outside the register file was never written.
  auto word_at = [&](size_t i) -> std::optional<uint16_t> {
    if (i >= static_cast<size_t>(count) || output_base_register + i >= written_.size()) return std::nullopt;
    return written_[output_base_register + i];
  };
  for (Plate& plate : plates_) {
    bool changed = false;
    for (size_t k = 0; k < plate.ao.size(); ++k) {
      const auto word = word_at(plate.descriptor.ao_offset + 2 + k);
      if (word && *word != plate.ao[k]) {
        plate.ao[k] = *word;
        changed = true;
      }
    }
    for (size_t k = 0; k < plate.dout.size(); ++k) {
      // With 8 analog outputs in all and offset 0, output 19 is bit 3 of block word 2 + 8 + 1 =
      // 11.
      const auto word = word_at(plate.descriptor.do_offset + 2 + ao_total + k / 16);
      // An output without a register keeps its last value.
      if (!word) continue;
      const bool on = (*word >> (k % 16) & 1) != 0;
      if (on != plate.dout[k]) {
        plate.dout[k] = on;
        changed = true;
      }
    }
    // Writing the same values again leaves the tick alone.
    if (changed) plate.changed_tick = tick;
  }
}

// The master writes the block in chunks from 640 on; the write that reaches
// its end completes it, and only then are both marker words in.
void CcStationModel::TrackBlockWrite(int first, int count, uint32_t tick) {
  // A write at the block's start always begins a new pass. After 50 registers from 640 the next
  // chunk must start at 690; a gap or a repeated later chunk drops the pass until 640 is written
  // again.
  if (first == output_base_register) {
    block_write_next_ = first + count;
  } else if (block_write_next_ && first == *block_write_next_) {
    *block_write_next_ += count;
  } else {
    block_write_next_.reset();
    return;
  }
  const int end = output_base_register + OutputCountLocked();
  if (*block_write_next_ < end) return;
  ++output_block_writes_;
  // A block written for another layout (or identity) ends elsewhere, so its
  // marker words are not where this layout has them.
  const bool markers_right = written_[output_base_register] == OutputMarker() && written_[end - 1] == OutputMarker();
  if (!markers_right) ++output_marker_errors_;
  if (!whole_blocks_) {
    // Here the chunks were decoded as they came, so the block counts as applied even with wrong
    // markers.
    ++blocks_applied_;
  } else if (markers_right && *block_write_next_ == end) {
    // Reached only if the last write also stopped exactly at the end, so a longer block meant for
    // another layout is not taken.
    DecodeOutputs(tick);
    ++blocks_applied_;
  }
  block_write_next_.reset();
}

void CcStationModel::Spoil(Reply& reply, std::span<const uint8_t> frame) const {
  const uint8_t function = frame[2];
  if (faults_.reply == ReplyFault::kNone) return;
  if (faults_.reply_fault_function != any_function && faults_.reply_fault_function != function) return;
  // Takes the CRC off, so that Seal can append one that fits the changed bytes.
  reply.size -= 2;
  if (faults_.spoil_payload) SpoilPayload(reply, frame);
  switch (faults_.reply) {
    case ReplyFault::kWrongAddress: reply.bytes[1] = static_cast<uint8_t>(cc_no_ + 1); break;
    // Sets the top bit of the function code: 3 becomes 0x83 and 16 becomes 0x90.
    case ReplyFault::kWrongFunction: reply.bytes[2] = static_cast<uint8_t>(function | 0x80); break;
    case ReplyFault::kWrongSequence:
      // Half the range away: a reply numbered one ahead would carry the
      // number of the driver's next request, and as it stays in the reply
      // area until the station answers again, that request would take it
      // for its own; no check of the driver can tell the two apart.
      reply.bytes[0] = static_cast<uint8_t>(reply.bytes[0] + 128);
      break;
    default: break;
  }
  reply.Seal();
  // Done after Seal, which would otherwise compute a matching CRC. Flipping all bits guarantees a
  // different byte.
  if (faults_.reply == ReplyFault::kBadCrc) reply.bytes[static_cast<size_t>(reply.size - 1)] ^= 0xFF;
  if (faults_.reply == ReplyFault::kBadCrcLow) reply.bytes[static_cast<size_t>(reply.size - 2)] ^= 0xFF;
}

// A read reply's registers, spoiled where a master that took them would show it.
void CcStationModel::SpoilPayload(Reply& reply, std::span<const uint8_t> frame) const {
  if (frame[2] != function_read_block) return;
  const int first = Word(frame, 3);
  // Relies on Spoil having removed the CRC: a size of 25 less the 5 header bytes makes 10
  // registers.
  const int count = (reply.size - 5) / 2;
  const int input_count = InputCountLocked();
  const int config_end = config_block_register + descriptor_registers * static_cast<int>(plates_.size()) + 3;
  for (int i = 0; i < count; ++i) {
    const int r = first + i;
    // Registers go out high byte first, so this is the upper half of register r. An identity of
    // 0x1234 goes out as 0x1334, and an input of 0x0123 as 0xC123.
    uint8_t& high = reply.bytes[static_cast<size_t>(5 + 2 * i)];
    if (r >= config_block_register && (r == config_block_register || r == config_end - 1))
      high ^= 0x01;
    else if (r < config_block_register && r >= 2 && r < input_count - 1)
      high |= 0xC0;
  }
}

}  // namespace pb::sim
