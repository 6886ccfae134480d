/*
 * Plays the firmware of the card against a host that touches only its ports. An access the inline
 * paths of the class cannot finish lands in ServiceAndRead or ServiceAndWrite, which call Service
 * for the current tick. Service ends a reset that has settled, takes a mailbox message, follows
 * the area request and then runs the bus, in that order. These steps share the memory dpm_, above
 * all its two flag bytes. Service does nothing at a tick it has already handled, unless Unservice
 * was called since. Area grants are made apart from it, when the host reads DeviceFlags.
 */
#include "sim/master_card.h"

#include <algorithm>
#include <array>

namespace pb::sim {

namespace {

struct NonzeroByte {
  uint8_t offset, value;
};

// The four start-up messages the firmware accepts, by length and nonzero bytes.
template <std::size_t Length, std::size_t Count>
constexpr std::array<uint8_t, Length> Message(const NonzeroByte (&bytes)[Count]) {
  // Starts all zero, so only the listed bytes need naming. An offset of Length or more fails to
  // compile, because the messages are constexpr.
  std::array<uint8_t, Length> message{};
  for (const NonzeroByte& b : bytes) message[b.offset] = b.value;
  return message;
}

constexpr NonzeroByte message_1_bytes[] = {{1, 0x01}, {2, 0x40}, {3, 0x01}, {5, 0x01}, {9, 0x01}, {11, 0x01}};
constexpr NonzeroByte message_2_bytes[] = {{1, 0x06},  {2, 0x40},  {3, 0x02},  {5, 0x01}, {7, 0x06},
                                           {9, 0x01},  {11, 0x01}, {33, 0x01}, {37, 0xC0}};
constexpr NonzeroByte message_3_bytes[] = {{1, 0x02},  {2, 0x40},  {3, 0x01},  {5, 0x02},  {7, 0x12},
                                           {9, 0x01},  {11, 0x01}, {32, 0x08}, {34, 0x06}, {36, 0x08},
                                           {38, 0x08}, {40, 0x06}, {42, 0x08}, {45, 0x02}};
constexpr NonzeroByte message_4_bytes[] = {{1, 0x01}, {2, 0x40}, {3, 0x01}, {5, 0x03}, {9, 0x01}, {11, 0x01}};

// The length also sets how much of the send mailbox TakeMessage compares; bytes behind it do not
// matter.
constexpr auto message_1 = Message<16>(message_1_bytes);
constexpr auto message_2 = Message<38>(message_2_bytes);
constexpr auto message_3 = Message<50>(message_3_bytes);
constexpr auto message_4 = Message<16>(message_4_bytes);

constexpr std::span<const uint8_t> startup_messages[card_startup_message_count] = {message_1, message_2, message_3,
                                                                                    message_4};

// Both the number of message bytes echoed in a reply and the index of the status byte that follows
// them.
constexpr int reply_status_offset = 12;

// done is the number of earlier tries, without the present one. With count 2, tries with done 0
// and 1 are refused and the one with done 2 passes. card_always needs its own test, as done < -1
// would refuse nothing.
bool Refused(int count, int done) { return count == card_always || done < count; }

}  // namespace

MasterCard::MasterCard(TickSource tick, MasterCardOptions options) : tick_(tick), options_(options) {
  // ServiceBus takes a remainder by this value, so zero must not get through.
  options_.bus_cycle_ms = std::max<uint32_t>(options_.bus_cycle_ms, 1);
  dpm_[card_host_flags] = options_.power_on_host_flags;
  dpm_[card_device_flags] = options_.power_on_device_flags;
  running_ = (options_.power_on_device_flags & card_running_bit) != 0;
  UpdateRecording();
}

std::span<const uint8_t> MasterCard::StartupMessage(int index) {
  if (index < 0 || index >= card_startup_message_count) return {};
  return startup_messages[index];
}

uint8_t MasterCard::LockedRead(uint16_t port) {
  std::lock_guard lock(mutex_);
  // The tick is read under the lock, so that accesses from several threads are handled and
  // recorded in tick order.
  return ReadAt(port, tick_());
}

void MasterCard::LockedWrite(uint16_t port, uint8_t value) {
  std::lock_guard lock(mutex_);
  WriteAt(port, value, tick_());
}

uint8_t MasterCard::ServiceAndRead(uint16_t port, uint32_t now) {
  Service(now);
  uint8_t value = card_unused_port_value;
  // Bytes sit on the even ports only. With page 0xFF, port 0x23E gives 255 * 16 + 15 = 4095, the
  // last byte of the memory, so no page can lead outside dpm_.
  if (port >= card_window_port && port <= card_window_last_port && (port - card_window_port) % 2 == 0) {
    const uint16_t address = static_cast<uint16_t>(page_ * 16 + (port - card_window_port) / 2);
    // The grant comes before the byte is fetched, so the very poll that earns an area already
    // shows its bit. The flags may have changed, so Service must run again even at this tick.
    if (address == card_device_flags) {
      PollGrants();
      Unservice();
    }
    value = dpm_[address];
    NoteFlag(now, address, value, false);
  }
  if (recording_) Record(now, port, value, false);
  return value;
}

void MasterCard::ServiceAndWrite(uint16_t port, uint8_t value, uint32_t now) {
  // Time that has passed is settled with the old bytes first; the write then acts on an up-to-date
  // card.
  Service(now);
  if (recording_) Record(now, port, value, true);
  if (port == card_page_register_port) {
    SetPage(value);
  } else if (port == card_reset_register_port) {
    Unservice();
    if (value == card_reset_arm_value) {
      reset_armed_ = true;
      return;
    }
    // Only a zero directly after the arming value, among writes to this register, resets. 0x5A,
    // 0x5A, 0x00 resets; 0x5A, 0x01, 0x00 does not, since the 0x01 disarms.
    if (value == 0 && reset_armed_) {
      // The firmware stops at once; the flag bytes keep their values until it settles.
      in_reset_ = true;
      reset_tick_ = now;
      ++resets_;
      running_ = false;
      next_message_ = 0;
      message_seen_ = false;
      request_active_ = false;
    }
    reset_armed_ = false;
    return;
  } else if (port >= card_window_port && port <= card_window_last_port && (port - card_window_port) % 2 == 0) {
    const int address = page_ * 16 + (port - card_window_port) / 2;
    // Judged before the byte is stored, by the grant in force at that moment. A stray write is
    // counted but still takes effect.
    if (!WriteAllowed(static_cast<uint16_t>(address))) ++stray_writes_;
    NoteOutputWrite(static_cast<unsigned>(address), now);
    dpm_[address] = value;
    NoteFlag(now, static_cast<uint16_t>(address), value, true);
    // Process data is read by the firmware only at a bus cycle, which needs
    // the tick to move; everything else it reads may matter at once.
    if (address >= card_send_mailbox) Unservice();
  }
  Service(now);  // the firmware sees what the host just wrote
}

bool MasterCard::Attach(BusSlave& slave, uint16_t input_offset, uint16_t input_bytes, uint16_t output_offset,
                        uint16_t output_bytes) {
  // The sums are computed as int, so large 16-bit values cannot wrap past the check. A range
  // ending exactly at 1536 fits. The card keeps only a pointer, so the slave must outlive its use
  // here.
  if (input_offset + input_bytes > card_area_size || output_offset + output_bytes > card_area_size) return false;
  std::lock_guard lock(mutex_);
  Unservice();
  slaves_.push_back(Attached{&slave, input_offset, input_bytes, output_offset, output_bytes});
  Own(output_offset, output_bytes);
  return true;
}

void MasterCard::Own(uint16_t offset, uint16_t bytes) {
  // Clipped at the end of the area, because ExpectOutputArea passes its range on unchecked.
  for (int i = offset; i < offset + bytes && i < card_area_size; ++i) output_owned_[static_cast<std::size_t>(i)] = true;
}

void MasterCard::ExpectOutputArea(uint16_t offset, uint16_t bytes) {
  std::lock_guard lock(mutex_);
  Own(offset, bytes);
}

void MasterCard::Poll() {
  std::lock_guard lock(mutex_);
  Service(tick_());
}

void MasterCard::Service(uint32_t now) {
  // The firmware depends on the tick, the flag bytes, the mailbox, the reset
  // register and the knobs; with none of them changed since the last service
  // at this tick, it would do nothing.
  if (now == serviced_at_) return;
  serviced_at_ = now;
  UpdateFast();
  // Starting the cycle clock here keeps a tick source that begins at a large value from causing a
  // bus cycle at the first access.
  if (!started_) {
    started_ = true;
    last_cycle_tick_ = now;
  }
  // The unsigned difference stays right when the tick wraps.
  if (in_reset_ && now - reset_tick_ >= options_.reset_settle_ms) {
    in_reset_ = false;
    // resets_ already includes this reset, hence the - 1. With resets_ignored 1, the first reset
    // leaves the flags alone and the second clears them. The reset ends either way.
    if (!Refused(options_.resets_ignored, resets_ - 1)) {
      dpm_[card_host_flags] = 0;
      dpm_[card_device_flags] = 0;
    }
  }
  if (!in_reset_) {
    ServiceMailbox(now);
    ServiceRequest();
  }
  // Last, so that a start-up completed or an area released in this step already counts for the
  // bus.
  ServiceBus(now);
}

void MasterCard::ServiceMailbox(uint32_t now) {
  // A message is waiting while the two bits differ: host 0x80 against device 0x00 is posted, and
  // 0x80 against 0x80 is taken.
  const bool posted = ((dpm_[card_host_flags] ^ dpm_[card_device_flags]) & card_mailbox_bit) != 0;
  if (!posted) {
    message_seen_ = false;
    return;
  }
  if (!message_seen_) {
    message_seen_ = true;
    message_tick_ = now;
  }
  if (options_.busy_messages == card_always) return;
  // The delay runs from the first service that saw the message. With busy_messages 2, the first
  // two messages wait and the third is taken at once.
  if (messages_taken_ < options_.busy_messages && now - message_tick_ < options_.mailbox_busy_ms) return;
  TakeMessage(now);
}

void MasterCard::TakeMessage(uint32_t) {
  auto matches = [this](int index) {
    std::span<const uint8_t> expected = startup_messages[index];
    return std::equal(expected.begin(), expected.end(), dpm_ + card_send_mailbox);
  };
  bool in_sequence = matches(next_message_);
  if (in_sequence) {
    ++next_message_;
  } else {
    // A wrong message that equals the first one counts as a new start. After messages 1, 2, 1 the
    // card expects message 2, though the reply to the repeated 1 still says out of sequence.
    next_message_ = matches(0) ? 1 : 0;  // the sequence starts again
  }
  if (next_message_ == card_startup_message_count) {
    next_message_ = 0;
    ++startups_completed_;
    // The count goes up even when the start-up is refused, so with startups_ignored 1 the second
    // complete sequence makes the card run.
    if (!Refused(options_.startups_ignored, startups_completed_ - 1) && !running_) {
      running_ = true;
      dpm_[card_device_flags] |= card_running_bit;
    }
  }
  ++messages_taken_;
  message_seen_ = false;

  // Free the send mailbox, then answer: the message head and a status byte.
  uint8_t& device = dpm_[card_device_flags];
  // Copying the host's bit makes the two equal again, which is what frees the mailbox; the other
  // device flags, including a running bit just set, are kept.
  device = static_cast<uint8_t>((device & ~card_mailbox_bit) | (dpm_[card_host_flags] & card_mailbox_bit));
  uint8_t* reply = dpm_ + card_receive_mailbox;
  std::copy_n(dpm_ + card_send_mailbox, reply_status_offset, reply);
  reply[reply_status_offset] = in_sequence ? card_reply_accepted : card_reply_out_of_sequence;
  std::fill(reply + reply_status_offset + 1, reply + card_reply_bytes, 0);
  // A reply the host has not taken yet is overwritten and stays signalled.
  if (((dpm_[card_host_flags] ^ device) & card_reply_bit) == 0) device ^= card_reply_bit;
}

void MasterCard::ServiceRequest() {
  if ((dpm_[card_host_flags] & card_request_bit) == 0) {
    // The host is done with the areas (or never asked): it holds none.
    request_active_ = false;
    dpm_[card_device_flags] &= static_cast<uint8_t>(~(card_output_area_bit | card_input_area_bit));
    return;
  }
  // The poll count restarts only after the request bit was seen clear. Asking for a second area
  // within the same request goes on with the old count.
  if (!request_active_) {
    request_active_ = true;
    request_polls_ = 0;
  }
}

// The host's poll of DeviceFlags during a request. The card cannot tell which
// area the host is waiting for once both area bits stay set in HostFlags, so
// it grants every area asked for, each after its own number of polls.
void MasterCard::PollGrants() {
  if (in_reset_ || !running_ || !request_active_) return;
  const uint8_t host = dpm_[card_host_flags];
  uint8_t& device = dpm_[card_device_flags];
  const struct {
    uint8_t bit;
    int polls;
  } areas[] = {{card_output_area_bit, options_.output_grant_polls}, {card_input_area_bit, options_.input_grant_polls}};
  for (const auto& area : areas) {
    // Skipping an area already granted keeps area_grants_ at one count per grant.
    if ((host & area.bit) == 0 || (device & area.bit) != 0) continue;
    // request_polls_ still holds the earlier polls here. With a setting of 2, polls 0 and 1 are
    // refused and the third read returns the bit.
    if (!Refused(area.polls, request_polls_)) {
      device |= area.bit;
      ++area_grants_;
    }
  }
  ++request_polls_;
}

bool MasterCard::BusDownAt(uint32_t now) const {
  if (bus_down_) return true;
  // Unsigned arithmetic handles the wrap. From 0xFFFFFFF0 until 0x10 the width is 32; at tick 5
  // the distance is 21, so the bus is down, and at 0x10 it is 32, so it is up.
  return now - options_.bus_down_from_tick < options_.bus_down_until_tick - options_.bus_down_from_tick;
}

void MasterCard::ServiceBus(uint32_t now) {
  bus_running_ = running_ && !in_reset_ && !BusDownAt(now);
  dpm_[card_bus_status] = static_cast<uint8_t>((dpm_[card_bus_status] & ~card_bus_running_bit) |
                                               (bus_running_ ? card_bus_running_bit : 0));
  const uint32_t elapsed = now - last_cycle_tick_;
  if (!bus_running_) {
    // Time spent stopped is dropped, so no cycle is owed when the bus comes back.
    last_cycle_tick_ = now;
    return;
  }
  if (elapsed < options_.bus_cycle_ms) return;
  // Moves on by whole periods and keeps the rest: 7 ms at a 2 ms cycle advances 6 and leaves 1.
  // However many periods have passed, only one cycle is run and counted.
  last_cycle_tick_ += elapsed - elapsed % options_.bus_cycle_ms;
  ++cycles_;
  // An area the host holds is left alone for this cycle.
  const bool output_held = (dpm_[card_device_flags] & card_output_area_bit) != 0;
  const bool input_held = (dpm_[card_device_flags] & card_input_area_bit) != 0;
  // Each slave gets its outputs before it produces inputs, and both spans point straight into
  // dpm_.
  for (const Attached& a : slaves_) {
    if (!output_held)
      a.slave->ReceiveOutputs(std::span<const uint8_t>(dpm_ + card_output_area + a.output_offset, a.output_bytes),
                              now);
    if (!input_held)
      a.slave->ProduceInputs(std::span<uint8_t>(dpm_ + card_input_area + a.input_offset, a.input_bytes), now);
  }
}

void MasterCard::Record(uint32_t tick, uint16_t port, uint8_t value, bool write) {
  accesses_.push_back(PortAccess{tick, port, value, write});
  if (accesses_.size() >= options_.accesses_max) {
    // Once the record is full, UpdateFast opens the common path again where the page allows it.
    recording_ = false;
    UpdateFast();
  }
}

void MasterCard::SetBusDownInterval(uint32_t from_tick, uint32_t until_tick) {
  std::lock_guard lock(mutex_);
  Unservice();
  options_.bus_down_from_tick = from_tick;
  options_.bus_down_until_tick = until_tick;
}

void MasterCard::SetBusDown(bool down) {
  std::lock_guard lock(mutex_);
  Unservice();
  bus_down_ = down;
}

void MasterCard::SetStartupsIgnored(int count) {
  std::lock_guard lock(mutex_);
  Unservice();
  // Compared with all start-ups completed since power-on, not since this call: after one
  // completed, a count of 2 is needed to refuse the next.
  options_.startups_ignored = count;
}

void MasterCard::SetOutputGrantPolls(int polls) {
  std::lock_guard lock(mutex_);
  Unservice();
  // A request under way follows the new number from its next poll, but an area already granted is
  // not taken back.
  options_.output_grant_polls = polls;
}

void MasterCard::SetInputGrantPolls(int polls) {
  std::lock_guard lock(mutex_);
  Unservice();
  options_.input_grant_polls = polls;
}

void MasterCard::SetBusyMessages(int messages, uint32_t busy_ms) {
  std::lock_guard lock(mutex_);
  options_.busy_messages = messages;
  options_.mailbox_busy_ms = busy_ms;
}

uint64_t MasterCard::AreaGrants() const {
  std::lock_guard lock(mutex_);
  return area_grants_;
}

std::pair<uint64_t, uint32_t> MasterCard::OutputWrites() const {
  std::lock_guard lock(mutex_);
  return {output_writes_, last_output_write_tick_};
}

uint64_t MasterCard::StrayWrites() const {
  std::lock_guard lock(mutex_);
  return stray_writes_;
}

void MasterCard::SetRecording(bool on) {
  std::lock_guard lock(mutex_);
  options_.record_accesses = on;
  // Switching on does not restart a full record; ClearAccesses has to make room first.
  UpdateRecording();
}

void MasterCard::SetFlagRecording(bool on) {
  std::lock_guard lock(mutex_);
  record_flags_ = on;
  // The page of BusStatus must leave or rejoin the common path, which notes no flag events.
  UpdateFast();
}

std::vector<FlagEvent> MasterCard::TakeFlagEvents() {
  std::lock_guard lock(mutex_);
  std::vector<FlagEvent> events;
  events.swap(flag_events_);
  return events;
}

std::vector<PortAccess> MasterCard::Accesses() const {
  std::lock_guard lock(mutex_);
  return accesses_;
}

void MasterCard::ClearAccesses() {
  std::lock_guard lock(mutex_);
  accesses_.clear();
  UpdateRecording();
}

uint8_t MasterCard::Peek(uint16_t address) const {
  std::lock_guard lock(mutex_);
  // Reading this way is no poll: it neither counts towards a grant nor enters a record.
  return dpm_[address % card_dpm_bytes];
}

std::vector<uint8_t> MasterCard::Peek(uint16_t address, std::size_t length) const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> bytes(length);
  for (std::size_t i = 0; i < length; ++i) bytes[i] = dpm_[(address + i) % card_dpm_bytes];
  return bytes;
}

void MasterCard::Poke(uint16_t address, uint8_t value) {
  std::lock_guard lock(mutex_);
  Unservice();
  dpm_[address % card_dpm_bytes] = value;
}

void MasterCard::Poke(uint16_t address, std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  Unservice();
  for (std::size_t i = 0; i < bytes.size(); ++i) dpm_[(address + i) % card_dpm_bytes] = bytes[i];
}

bool MasterCard::Running() const {
  std::lock_guard lock(mutex_);
  // Kept apart from the flag bit in dpm_: during a reset the bit may still be set while this is
  // false, and a Poke of the bit does not change it.
  return running_;
}

bool MasterCard::BusRunning() const {
  std::lock_guard lock(mutex_);
  return bus_running_;
}

uint64_t MasterCard::Cycles() const {
  std::lock_guard lock(mutex_);
  return cycles_;
}

int MasterCard::Resets() const {
  std::lock_guard lock(mutex_);
  return resets_;
}

int MasterCard::MessagesTaken() const {
  std::lock_guard lock(mutex_);
  return messages_taken_;
}

int MasterCard::StartupsCompleted() const {
  std::lock_guard lock(mutex_);
  return startups_completed_;
}

}  // namespace pb::sim
