// A simulated PROFIBUS master card: 4096 bytes of dual-port memory (DPM)
// behind a page register and a 16-port window, a reset register, the
// firmware's side of the mailbox and area handshakes, and a bus that moves
// process data between the DPM areas and the attached slaves.
//
// The firmware is modelled as polling its flag bytes: whatever the host
// writes, the card reacts to at that access, and everything that depends on
// time (reset settling, a late mailbox, bus cycles) is brought up to date
// from the tick at every port access (or at Poll()). Nothing happens between
// two accesses, so a run in virtual time is deterministic.
//
// Every member takes the card's lock: in real time the card thread and host
// threads touch the ports while a test or tool looks at the card. A card made
// for one thread (MasterCardOptions::one_thread) takes none at a port access.
//
// A port access costs a few instructions on its common path, inline here: a
// window byte read or written while the firmware has nothing to do at this
// tick. Everything else goes through the full firmware step.
#pragma once

#include <array>
#include <cstddef>
#include <limits>
#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "sim/bus_slave.h"
#include "sim/port_device.h"

namespace pb::sim {

// Ports.
inline constexpr uint16_t card_window_port = 0x220;  // byte j of the page at 0x220 + 2 * j
inline constexpr uint16_t card_window_last_port = 0x23F;
inline constexpr uint16_t card_page_register_port = 0x240;  // write: page shown in the window
inline constexpr uint16_t card_reset_register_port = 0x241;  // write 0x5A then 0x00: reset
inline constexpr uint8_t card_reset_arm_value = 0x5A;
inline constexpr uint8_t card_unused_port_value = 0xFF;  // odd window ports, write-only registers

// DPM layout.
inline constexpr int card_dpm_bytes = 4096;
inline constexpr int card_area_size = 1536;  // each process-data area
inline constexpr uint16_t card_output_area = 0x000;
inline constexpr uint16_t card_input_area = 0x600;
inline constexpr uint16_t card_send_mailbox = 0xC00;     // host to card
inline constexpr uint16_t card_receive_mailbox = 0xD20;  // card to host
inline constexpr uint16_t card_bus_status = 0xFE3;       // bit 0: the bus runs
inline constexpr uint16_t card_host_flags = 0xFFE;
inline constexpr uint16_t card_device_flags = 0xFFF;

// Flag bits.
inline constexpr uint8_t card_mailbox_bit = 0x80;     // host toggles: message posted; card copies: taken
inline constexpr uint8_t card_reply_bit = 0x40;       // card toggles: reply posted; host toggles: taken
inline constexpr uint8_t card_request_bit = 0x10;     // HostFlags: an area is asked for or held
inline constexpr uint8_t card_running_bit = 0x10;     // DeviceFlags: start-up complete
inline constexpr uint8_t card_output_area_bit = 0x04;  // HostFlags: asked; DeviceFlags: granted
inline constexpr uint8_t card_input_area_bit = 0x02;   // HostFlags: asked; DeviceFlags: granted
inline constexpr uint8_t card_bus_running_bit = 0x01;  // BusStatus

inline constexpr int card_startup_message_count = 4;
inline constexpr int card_reply_bytes = 16;  // written to the receive mailbox per message
inline constexpr uint8_t card_reply_accepted = 0x00;  // reply byte 12
inline constexpr uint8_t card_reply_out_of_sequence = 0x01;

// For the counts of MasterCardOptions: refuse every time.
inline constexpr int card_always = -1;

struct MasterCardOptions {
  // Flag bytes at power-on. DeviceFlags bit 4 set: the card runs from power-on.
  uint8_t power_on_host_flags = 0;
  uint8_t power_on_device_flags = 0;
  // After a reset the card clears both flag bytes once this has passed;
  // until then they keep their values. The host waits 2000 ms.
  uint32_t reset_settle_ms = 1500;
  // Resets at which the flag bytes are not cleared; card_always: they are stuck.
  int resets_ignored = 0;
  // Complete start-up sequences after which the card still does not run;
  // card_always: it never runs.
  int startups_ignored = 0;
  // The first busy_messages messages since power-on stay in the send mailbox
  // for mailbox_busy_ms before the card takes them; card_always: the card
  // never takes a message, so the mailbox is never freed.
  int busy_messages = 0;
  uint32_t mailbox_busy_ms = 1500;
  // Polls of DeviceFlags refused in each request before the area is
  // granted; card_always: never granted.
  int output_grant_polls = 0;
  int input_grant_polls = 0;
  // The bus is down for bus_down_from_tick <= tick < bus_down_until_tick
  // (wrapping); equal ticks: never.
  uint32_t bus_down_from_tick = 0;
  uint32_t bus_down_until_tick = 0;
  uint32_t bus_cycle_ms = 2;  // at least 1
  bool record_accesses = true;
  // Every call comes from one thread (a virtual-time run, whose library
  // threads are fibers on the host's thread): port accesses take no lock.
  bool one_thread = false;
  std::size_t accesses_max = 1'000'000;  // recording stops here
};

struct PortAccess {
  uint32_t tick;
  uint16_t port;
  uint8_t value;  // written, or returned by the read
  bool write;
  bool operator==(const PortAccess&) const = default;
};

// A step of the host's side of the flag protocol, as the card saw it: the
// reads of BusStatus and of DeviceFlags (the value read) and the writes of
// HostFlags (the value written). Kept only while flag recording is on.
struct FlagEvent {
  enum Kind : uint8_t { bus_status_read, device_flags_read, host_flags_write };
  uint32_t tick;
  Kind kind;
  uint8_t value;
  bool operator==(const FlagEvent&) const = default;
};

class MasterCard : public PortModel {
 public:
  explicit MasterCard(TickSource tick, MasterCardOptions options = {});

  uint8_t Read(uint16_t port) override {
    if (told_tick_ != never_told) return ReadAt(port, static_cast<uint32_t>(told_tick_));
    if (!options_.one_thread) return LockedRead(port);
    return ReadAt(port, tick_());
  }
  void Write(uint16_t port, uint8_t value) override {
    if (told_tick_ != never_told) return WriteAt(port, value, static_cast<uint32_t>(told_tick_));
    if (!options_.one_thread) return LockedWrite(port, value);
    WriteAt(port, value, tick_());
  }
  // The common access of a card told its ticks, unrecorded, with nothing to
  // service at this tick. TryRead: the byte read, or -1 with nothing done
  // where Read is needed; TryWrite: true with the byte written, or false
  // with nothing done where Write is needed.
  int TryRead(uint16_t port) const {
    if (told_tick_ != fast_at_) return -1;
    const unsigned offset = static_cast<unsigned>(port) - card_window_port;
    if (!IsWindowByte(offset)) return -1;
    return window_[offset / 2];  // not DeviceFlags: fast_at_ excludes its page
  }
  bool TryWrite(uint16_t port, uint8_t value) {
    if (told_tick_ != fast_at_) return false;
    const unsigned offset = static_cast<unsigned>(port) - card_window_port;
    if (IsWindowByte(offset)) {
      const unsigned address = page_ * 16u + offset / 2;
      if (address >= card_send_mailbox) return false;
      if (!WriteAllowed(static_cast<uint16_t>(address))) ++stray_writes_;
      NoteOutputWrite(address, static_cast<uint32_t>(told_tick_));
      dpm_[address] = value;
      return true;
    }
    if (port != card_page_register_port) return false;
    SetPage(value);
    return true;
  }

  // A card made for one thread may be told, on that thread, the tick each
  // time it moves (PlatformWatchTicks); from the first call on, a port access
  // takes the tick from here instead of reading the tick source. A locked
  // card ignores it.
  void TickMoved(uint32_t tick) {
    if (options_.one_thread) told_tick_ = tick;
  }

  // A slave whose input bytes sit at card_input_area + input_offset and whose
  // output bytes at card_output_area + output_offset. False (and not
  // attached) when either range passes the end of its area.
  bool Attach(BusSlave& slave, uint16_t input_offset, uint16_t input_bytes, uint16_t output_offset,
              uint16_t output_bytes);

  // Brings the card up to the current tick without a port access.
  void Poll();

  // Fault knobs at run time.
  void SetBusDownInterval(uint32_t from_tick, uint32_t until_tick);
  void SetBusDown(bool down);  // down until told otherwise, whatever the interval
  void SetStartupsIgnored(int count);
  void SetOutputGrantPolls(int polls);
  void SetInputGrantPolls(int polls);
  void SetBusyMessages(int messages, uint32_t busy_ms);  // as MasterCardOptions
  void SetRecording(bool on);
  // The flag steps (FlagEvent) are kept from now on; TakeFlagEvents hands
  // over those since the last take.
  void SetFlagRecording(bool on);
  std::vector<FlagEvent> TakeFlagEvents();

  // Port accesses in order, as the card saw them.
  std::vector<PortAccess> Accesses() const;
  void ClearAccesses();

  // The DPM as of the last access; Poke does not wake the firmware, which
  // sees the new bytes at the next access.
  uint8_t Peek(uint16_t address) const;
  std::vector<uint8_t> Peek(uint16_t address, std::size_t length) const;  // wraps at 4096
  void Poke(uint16_t address, uint8_t value);
  void Poke(uint16_t address, std::span<const uint8_t> bytes);
  uint8_t HostFlags() const { return Peek(card_host_flags); }
  uint8_t DeviceFlags() const { return Peek(card_device_flags); }

  bool Running() const;      // start-up complete and not reset since
  bool BusRunning() const;   // as of the last access
  uint64_t Cycles() const;   // bus cycles run
  int Resets() const;        // resets begun (0x5A then 0x00)
  int MessagesTaken() const;  // from the send mailbox
  int StartupsCompleted() const;  // four correct messages in a row
  // Host writes into the DPM that no protocol step makes: anywhere but the
  // host flags, the send mailbox, and the output bytes of an attached slave
  // while the output area is granted.
  uint64_t StrayWrites() const;
  uint64_t AreaGrants() const;  // process-data areas granted to the host so far
  // Host writes into the output area so far, and the tick of the last one
  // (0 before any).
  std::pair<uint64_t, uint32_t> OutputWrites() const;
  // Output bytes the host may write although no slave on the bus takes them
  // (a slave that is configured but absent).
  void ExpectOutputArea(uint16_t offset, uint16_t bytes);

  // The card's own copy of the start-up messages, index 0 to 3.
  static std::span<const uint8_t> StartupMessage(int index);

 private:
  struct Attached {
    BusSlave* slave;
    uint16_t input_offset, input_bytes, output_offset, output_bytes;
  };

  // Port offset from card_window_port of a window byte: even, below 32.
  static bool IsWindowByte(unsigned offset) {
    static_assert(card_window_last_port - card_window_port == 0x1F);
    return (offset & ~0x1Eu) == 0;
  }
  // A port access at tick now, with the lock held where one is taken.
  uint8_t ReadAt(uint16_t port, uint32_t now) {
    const unsigned offset = static_cast<unsigned>(port) - card_window_port;
    if (now == serviced_at_ && IsWindowByte(offset)) {
      const unsigned address = page_ * 16u + offset / 2;
      // A poll of DeviceFlags may grant an area; a recorded flag step is
      // noted on the full path.
      if (address != card_device_flags && !(record_flags_ && address == card_bus_status)) {
        const uint8_t value = dpm_[address];
        if (recording_) Record(now, port, value, false);
        return value;
      }
    }
    return ServiceAndRead(port, now);
  }
  void WriteAt(uint16_t port, uint8_t value, uint32_t now) {
    if (now == serviced_at_) {
      const unsigned offset = static_cast<unsigned>(port) - card_window_port;
      if (IsWindowByte(offset)) {
        const unsigned address = page_ * 16u + offset / 2;
        // Process data: the firmware reads it only at a bus cycle, which
        // needs the tick to move.
        if (address < card_send_mailbox) {
          if (recording_) Record(now, port, value, true);
          if (!WriteAllowed(static_cast<uint16_t>(address))) ++stray_writes_;
          NoteOutputWrite(address, now);
          dpm_[address] = value;
          return;
        }
      } else if (port == card_page_register_port) {
        if (recording_) Record(now, port, value, true);
        SetPage(value);
        return;
      }
    }
    ServiceAndWrite(port, value, now);
  }
  uint8_t LockedRead(uint16_t port);
  void LockedWrite(uint16_t port, uint8_t value);
  uint8_t ServiceAndRead(uint16_t port, uint32_t now);
  void ServiceAndWrite(uint16_t port, uint8_t value, uint32_t now);
  // Whatever the firmware reads changed: the next access services it.
  void Unservice() {
    serviced_at_ = never_serviced;
    fast_at_ = never_serviced;
  }
  void SetPage(uint8_t page) {
    page_ = page;
    window_ = dpm_ + page * 16;
    UpdateFast();
  }
  // After a change of serviced_at_, recording_ or page_.
  void UpdateFast() {
    const bool flag_page = page_ == card_device_flags / 16 || (record_flags_ && page_ == card_bus_status / 16);
    fast_at_ = recording_ || flag_page ? never_serviced : serviced_at_;
  }

  void Service(uint32_t now);
  void ServiceMailbox(uint32_t now);
  void TakeMessage(uint32_t now);
  void ServiceRequest();
  void PollGrants();
  void ServiceBus(uint32_t now);
  bool BusDownAt(uint32_t now) const;
  // Only while recording_.
  void Record(uint32_t tick, uint16_t port, uint8_t value, bool write);
  void UpdateRecording() {
    recording_ = options_.record_accesses && accesses_.size() < options_.accesses_max;
    UpdateFast();
  }

  TickSource tick_;
  MasterCardOptions options_;
  mutable std::mutex mutex_;
  uint8_t dpm_[card_dpm_bytes] = {};
  uint8_t page_ = 0;
  uint8_t* window_ = dpm_;  // the page shown in the window: dpm_ + 16 * page_
  bool reset_armed_ = false;
  bool in_reset_ = false;
  uint32_t reset_tick_ = 0;
  int resets_ = 0;
  bool running_ = false;
  bool bus_running_ = false;
  bool bus_down_ = false;
  bool started_ = false;  // first access seen: the cycle clock starts there
  // The tick at which Service last ran, never_serviced once anything it
  // reads changed since: at that tick and with nothing changed it would do
  // nothing again.
  static constexpr uint64_t never_serviced = std::numeric_limits<uint64_t>::max();
  uint64_t serviced_at_ = never_serviced;
  // serviced_at_ where a port access of a card told its ticks may take the
  // common path (TryRead, TryWrite): not recording, and the window not on
  // the flags' page, where a read of DeviceFlags polls the grants; else
  // never_serviced.
  uint64_t fast_at_ = never_serviced;
  bool recording_ = false;  // record_accesses and room left in the record
  bool record_flags_ = false;
  std::vector<FlagEvent> flag_events_;
  void NoteFlag(uint32_t now, uint16_t address, uint8_t value, bool write) {
    if (!record_flags_) return;
    if (write && address == card_host_flags)
      flag_events_.push_back({now, FlagEvent::host_flags_write, value});
    else if (!write && address == card_bus_status)
      flag_events_.push_back({now, FlagEvent::bus_status_read, value});
    else if (!write && address == card_device_flags)
      flag_events_.push_back({now, FlagEvent::device_flags_read, value});
  }
  // The tick as TickMoved told it, or never_told: never equal to serviced_at_.
  static constexpr uint64_t never_told = never_serviced - 1;
  uint64_t told_tick_ = never_told;
  uint32_t last_cycle_tick_ = 0;
  uint64_t cycles_ = 0;
  int next_message_ = 0;  // index expected in the start-up sequence
  int messages_taken_ = 0;
  int startups_completed_ = 0;
  bool message_seen_ = false;  // a posted message is waiting; since message_tick_
  uint32_t message_tick_ = 0;
  bool request_active_ = false;  // HostFlags bit 4 seen set
  int request_polls_ = 0;        // DeviceFlags polls in this request
  std::vector<Attached> slaves_;
  std::vector<PortAccess> accesses_;
  uint64_t stray_writes_ = 0;
  uint64_t area_grants_ = 0;
  uint64_t output_writes_ = 0;
  uint32_t last_output_write_tick_ = 0;
  void NoteOutputWrite(unsigned address, uint32_t now) {
    if (address >= card_output_area + card_area_size) return;
    ++output_writes_;
    last_output_write_tick_ = now;
  }
  // Output-area bytes of an attached slave or of an expected area, one flag
  // each, so that a write looks up one byte.
  std::array<bool, card_area_size> output_owned_{};
  void Own(uint16_t offset, uint16_t bytes);
  bool WriteAllowed(uint16_t address) const {
    constexpr int send_mailbox_bytes = card_receive_mailbox - card_send_mailbox;
    if (address == card_host_flags) return true;
    if (address >= card_send_mailbox && address < card_send_mailbox + send_mailbox_bytes) return true;
    if (address >= card_output_area + card_area_size) return false;
    if ((dpm_[card_device_flags] & card_output_area_bit) == 0) return false;
    return output_owned_[static_cast<std::size_t>(address - card_output_area)];
  }
};

}  // namespace pb::sim
