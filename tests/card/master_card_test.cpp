// The simulated master card on its own, driven through its ports with a tick
// that the test moves by hand.
#include <gtest/gtest.h>

#include <span>
#include <utility>
#include <vector>

#include "sim/master_card.h"

namespace pb::sim {
namespace {

// Shared by the whole test program, and the cards here read it through Tick. A test may begin at
// whatever value an earlier one left, so tests either set it first or count from its current
// value.
uint32_t now = 1000;
uint32_t Tick() { return now; }

// The page register takes the address without its low four bits, and those four bits pick one of
// sixteen even ports: 0x5A3 becomes page 0x5A and port 0x226. The page is written again for each
// byte, so a call does not depend on the page an earlier access left selected.
void Put(PortModel& card, uint16_t address, uint8_t value) {
  card.Write(card_page_register_port, static_cast<uint8_t>(address >> 4));
  card.Write(static_cast<uint16_t>(card_window_port + 2 * (address & 0x0F)), value);
}
uint8_t Get(PortModel& card, uint16_t address) {
  card.Write(card_page_register_port, static_cast<uint8_t>(address >> 4));
  return card.Read(static_cast<uint16_t>(card_window_port + 2 * (address & 0x0F)));
}
void PutBytes(PortModel& card, uint16_t address, std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) Put(card, static_cast<uint16_t>(address + i), bytes[i]);
}

// Posts a message the way the host does and takes the reply.
void PostMessage(PortModel& card, std::span<const uint8_t> message) {
  // The bytes have to be in the mailbox before the next line flips the mailbox bit, because the
  // flip is what hands the message over.
  PutBytes(card, card_send_mailbox, message);
  // Mailbox signals go by difference, not by level: a message is pending while this bit differs
  // between HostFlags and DeviceFlags, so posting flips the host's copy instead of setting it.
  Put(card, card_host_flags, Get(card, card_host_flags) ^ card_mailbox_bit);
  const uint8_t host = Get(card, card_host_flags);
  // A differing reply bit means that a reply waits, and flipping the host's copy makes the two
  // equal again, which takes the reply. If the card has not answered yet, the bits agree and
  // nothing is written.
  if ((host ^ Get(card, card_device_flags)) & card_reply_bit) Put(card, card_host_flags, host ^ card_reply_bit);
}

void RunStartup(PortModel& card) {
  for (int m = 0; m < card_startup_message_count; ++m) PostMessage(card, MasterCard::StartupMessage(m));
}

// Stands in for a slave on the bus. The last outputs replace those before them, while the ticks
// pile up, so a test can tell both what arrived and at which cycles. Inputs count up from next:
// three bytes with the initial value are 0x50, 0x51, 0x52.
class Recorder : public BusSlave {
 public:
  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) override {
    outputs_.assign(outputs.begin(), outputs.end());
    output_ticks.push_back(tick);
  }
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t tick) override {
    for (size_t i = 0; i < inputs.size(); ++i) inputs[i] = static_cast<uint8_t>(next + i);
    input_ticks.push_back(tick);
  }
  std::vector<uint8_t> outputs_;
  std::vector<uint32_t> output_ticks, input_ticks;
  uint8_t next = 0x50;
};

TEST(MasterCard, WindowShowsTheSelectedPageOnEvenPortsOnly) {
  MasterCard card(&Tick);
  card.Poke(0x5A3, 0x77);
  // Port 0x226 is six above the window's first port, hence column 3 of page 0x5A, the byte poked
  // at 0x5A3. Port 0x228 is column 4 in the same way.
  card.Write(card_page_register_port, 0x5A);
  EXPECT_EQ(card.Read(0x226), 0x77);
  EXPECT_EQ(card.Read(0x227), card_unused_port_value);
  card.Write(0x229, 0x12);  // odd port: nowhere
  EXPECT_EQ(card.Peek(0x5A4), 0);
  card.Write(0x228, 0x12);
  EXPECT_EQ(card.Peek(0x5A4), 0x12);
  EXPECT_EQ(card.Read(card_page_register_port), card_unused_port_value);
}

TEST(MasterCard, ResetClearsTheFlagBytesOnlyAfterSettling) {
  MasterCardOptions options;
  options.power_on_host_flags = 0x20;  // a bit the firmware does not act on
  options.power_on_device_flags = card_running_bit;
  MasterCard card(&Tick, options);
  EXPECT_TRUE(card.Running());
  // A reset takes the arm value followed directly by 0x00. A zero without arming does nothing, and
  // another value in between drops the arming, so the count stays 0 after these four writes.
  card.Write(card_reset_register_port, 0x00);  // not armed
  card.Write(card_reset_register_port, 0x5A);
  card.Write(card_reset_register_port, 0x01);  // disarms
  card.Write(card_reset_register_port, 0x00);
  EXPECT_EQ(card.Resets(), 0);

  card.Write(card_reset_register_port, card_reset_arm_value);
  card.Write(card_reset_register_port, 0x00);
  EXPECT_EQ(card.Resets(), 1);
  // The firmware stops at once, but the flag bytes in the DPM keep their old contents until the
  // settling time is over. In between, DeviceFlags still shows the running bit of a card that no
  // longer runs, while BusStatus already reads as stopped.
  EXPECT_FALSE(card.Running());
  // One millisecond short of the settling time, then exactly on it: the bytes clear when the full
  // time has passed, not a tick later.
  now += options.reset_settle_ms - 1;
  EXPECT_EQ(Get(card, card_host_flags), 0x20);
  EXPECT_EQ(Get(card, card_device_flags), card_running_bit);
  EXPECT_EQ(Get(card, card_bus_status) & card_bus_running_bit, 0);
  now += 1;
  EXPECT_EQ(Get(card, card_host_flags), 0);
  EXPECT_EQ(Get(card, card_device_flags), 0);
}

TEST(MasterCard, RunsAfterFourCorrectMessagesInARow) {
  MasterCard card(&Tick);
  // The second message is refused and sets the sequence back to its start, so messages 2 and 3
  // after it are refused as well. Refused messages still count as taken, which makes four.
  PostMessage(card, MasterCard::StartupMessage(0));
  PostMessage(card, MasterCard::StartupMessage(2));  // out of order: start again
  EXPECT_EQ(card.Peek(card_receive_mailbox + 12), card_reply_out_of_sequence);
  PostMessage(card, MasterCard::StartupMessage(2));
  PostMessage(card, MasterCard::StartupMessage(3));
  EXPECT_FALSE(card.Running());
  EXPECT_EQ(card.MessagesTaken(), 4);

  // No reset is needed after a failed sequence: sending the messages again from the first one is
  // enough.
  RunStartup(card);
  EXPECT_TRUE(card.Running());
  EXPECT_EQ(card.Peek(card_receive_mailbox + 12), card_reply_accepted);
  EXPECT_EQ(Get(card, card_device_flags) & card_running_bit, card_running_bit);
  EXPECT_EQ(Get(card, card_bus_status) & card_bus_running_bit, card_bus_running_bit);
  EXPECT_EQ(card.StartupsCompleted(), 1);
}

TEST(MasterCard, MessageDifferingInOneByteIsOutOfSequence) {
  MasterCard card(&Tick);
  // A copy, because one byte is changed. The three messages sent before it are correct and in
  // order, so the altered byte alone can keep the card from running.
  std::vector<uint8_t> wrong(MasterCard::StartupMessage(3).begin(), MasterCard::StartupMessage(3).end());
  wrong[5] = 0x01;  // message 1's byte
  for (int m = 0; m < 3; ++m) PostMessage(card, MasterCard::StartupMessage(m));
  PostMessage(card, wrong);
  EXPECT_FALSE(card.Running());
}

TEST(MasterCard, BusyMailboxIsTakenLate) {
  MasterCardOptions options;
  options.busy_messages = 1;
  options.mailbox_busy_ms = 700;
  MasterCard card(&Tick, options);
  PostMessage(card, MasterCard::StartupMessage(0));
  // The message posted at the start stays pending through 699 ms and is taken at 700. Reading the
  // flags is what lets the card notice the new tick; nothing else drives it here.
  now += 699;
  EXPECT_NE((Get(card, card_host_flags) ^ Get(card, card_device_flags)) & card_mailbox_bit, 0);
  now += 1;
  EXPECT_EQ((Get(card, card_host_flags) ^ Get(card, card_device_flags)) & card_mailbox_bit, 0);
  EXPECT_EQ(card.MessagesTaken(), 1);
}

TEST(MasterCard, GrantsAskedAreasWhileRunningAndTakesThemBackWithBitFour) {
  MasterCardOptions options;
  options.power_on_device_flags = card_running_bit;
  options.output_grant_polls = 2;
  MasterCard card(&Tick, options);
  Put(card, card_host_flags, card_request_bit | card_output_area_bit);
  // With two grant polls, the first two reads of DeviceFlags after the request show no grant and
  // the third one does. A host therefore has to poll, not read once.
  EXPECT_EQ(Get(card, card_device_flags), card_running_bit);
  EXPECT_EQ(Get(card, card_device_flags), card_running_bit);
  EXPECT_EQ(Get(card, card_device_flags), card_running_bit | card_output_area_bit);
  // The area bit stays set and just the request bit goes, yet the grant is withdrawn: an area bit
  // without the request bit asks for nothing.
  Put(card, card_host_flags, card_output_area_bit);
  EXPECT_EQ(Get(card, card_device_flags), card_running_bit);
  // Both area bits stay set in HostFlags: the card grants what is asked for.
  Put(card, card_host_flags, card_request_bit | card_output_area_bit | card_input_area_bit);
  EXPECT_EQ(Get(card, card_device_flags), card_running_bit | card_input_area_bit);

  // A fresh card has not been through its startup messages, and a request to it brings no grant.
  MasterCard stopped(&Tick);
  Put(stopped, card_host_flags, card_request_bit | card_input_area_bit);
  EXPECT_EQ(Get(stopped, card_device_flags), 0);
}

// Host writes outside what the protocol allows are counted: output bytes of
// a slave only while the output area is granted, and only a slave's (an
// attached one or one the host is configured to write), the send mailbox
// and HostFlags at any time.
TEST(MasterCard, CountsHostWritesOutsideTheGrantedAreas) {
  MasterCardOptions options;
  options.power_on_device_flags = card_running_bit;
  MasterCard card(&Tick, options);
  Recorder slave;
  // The arguments are input offset and length, then output address and length, so this slave owns
  // output bytes 100 to 103. The expected area below adds 200 and 201.
  ASSERT_TRUE(card.Attach(slave, 0, 4, 100, 4));
  card.ExpectOutputArea(200, 2);
  Put(card, card_send_mailbox + 10, 1);
  Put(card, card_host_flags, 0);
  Put(card, 100, 1);  // not granted
  EXPECT_EQ(card.StrayWrites(), 1u);
  Put(card, card_host_flags, card_request_bit | card_output_area_bit);
  // Reading DeviceFlags brings the grant about. Without this read the next two writes could still
  // fall outside a granted area and be counted.
  ASSERT_EQ(Get(card, card_device_flags) & card_output_area_bit, card_output_area_bit);
  EXPECT_EQ(card.AreaGrants(), 1u);
  // The last byte of either range is still inside: 103 is the slave's fourth byte and 201 the
  // second expected one. The count stays at 1 until the three writes that follow, which raise it
  // to 4.
  Put(card, 103, 1);
  Put(card, 201, 1);
  EXPECT_EQ(card.StrayWrites(), 1u);
  Put(card, 104, 1);                    // past the slave's bytes
  Put(card, card_input_area + 1, 1);    // the card's own area
  Put(card, card_device_flags, 0);      // the card's own flags
  EXPECT_EQ(card.StrayWrites(), 4u);
}

// Every write into the output area counts, granted or not (a tool that
// watches the host's output gate asks), with the tick of the last; nothing
// else does.
TEST(MasterCard, CountsWritesIntoTheOutputAreaWithTheLastTick) {
  MasterCardOptions options;
  options.power_on_device_flags = card_running_bit;
  MasterCard card(&Tick, options);
  now = 1000;
  EXPECT_EQ(card.OutputWrites(), (std::pair<uint64_t, uint32_t>{0, 0}));
  Put(card, card_output_area, 1);
  now = 1003;
  Put(card, card_output_area + card_area_size - 1, 2);
  now = 1007;
  Put(card, card_input_area, 3);
  Put(card, card_host_flags, 0);
  Put(card, card_send_mailbox, 4);
  EXPECT_EQ(card.OutputWrites(), (std::pair<uint64_t, uint32_t>{2, 1003}));
  now = 1000;
}

TEST(MasterCard, BusCyclesMoveSlaveDataWhileTheHostDoesNotHoldTheArea) {
  MasterCardOptions options;
  options.power_on_device_flags = card_running_bit;
  options.bus_cycle_ms = 2;
  MasterCard card(&Tick, options);
  Recorder slave;
  ASSERT_TRUE(card.Attach(slave, 10, 3, 20, 2));
  EXPECT_FALSE(card.Attach(slave, 1535, 2, 0, 1));
  card.Poke(20, std::vector<uint8_t>{0xA1, 0xA2});

  // Kept because now moves on below and the recorded ticks are compared with the starting point.
  const uint32_t at = now;
  card.Poll();  // the cycle clock starts
  now += 1;
  card.Poll();
  EXPECT_EQ(card.Cycles(), 0u);
  now += 1;
  card.Poll();
  EXPECT_EQ(card.Cycles(), 1u);
  EXPECT_EQ(slave.outputs_, (std::vector<uint8_t>{0xA1, 0xA2}));
  EXPECT_EQ(card.Peek(card_input_area + 10, 4), (std::vector<uint8_t>{0x50, 0x51, 0x52, 0x00}));
  // From at + 2 to at + 9 the boundaries at 4, 6 and 8 pass, but one cycle runs, at tick 9. The
  // next falls due at 10 because the clock keeps to even steps from its start; counting two from
  // the late cycle would give 11.
  now += 7;  // several boundaries: one cycle, on the grid
  card.Poll();
  now += 1;
  card.Poll();
  EXPECT_EQ(card.Cycles(), 3u);
  EXPECT_EQ(slave.output_ticks, (std::vector<uint32_t>{at + 2, at + 9, at + 10}));

  // The host holds the input area: the slave's inputs are not written there.
  Put(card, card_host_flags, card_request_bit | card_input_area_bit);
  ASSERT_EQ(Get(card, card_device_flags) & card_input_area_bit, card_input_area_bit);
  slave.next = 0x60;
  // This cycle still delivers outputs, giving a fourth output tick, but asks the slave for no
  // inputs. The DPM keeps 0x50 although the slave would now answer 0x60.
  now += 2;
  card.Poll();
  EXPECT_EQ(card.Cycles(), 4u);
  EXPECT_EQ(slave.output_ticks.size(), 4u);
  EXPECT_EQ(slave.input_ticks.size(), 3u);
  EXPECT_EQ(card.Peek(card_input_area + 10), 0x50);

  // Bus down: no cycles, BusStatus bit 0 clear.
  card.SetBusDown(true);
  now += 10;
  EXPECT_EQ(Get(card, card_bus_status) & card_bus_running_bit, 0);
  EXPECT_EQ(card.Cycles(), 4u);
}

TEST(MasterCard, BusDownIntervalWrapsWithTheTick) {
  MasterCardOptions options;
  options.power_on_device_flags = card_running_bit;
  // The interval is 32 ticks long and runs across the wrap. It includes its first tick and
  // excludes its last: down at 0xFFFFFFF0 and 0x0F, up at 0xFFFFFFEF and 0x10. A plain comparison
  // of from <= now < until would never hold here, since from is the larger number.
  options.bus_down_from_tick = 0xFFFFFFF0u;
  options.bus_down_until_tick = 0x10u;
  now = 0xFFFFFFEFu;
  MasterCard card(&Tick, options);
  EXPECT_EQ(Get(card, card_bus_status) & 1, 1);
  now = 0xFFFFFFF0u;
  EXPECT_EQ(Get(card, card_bus_status) & 1, 0);
  now = 0x0Fu;
  EXPECT_EQ(Get(card, card_bus_status) & 1, 0);
  now = 0x10u;
  EXPECT_EQ(Get(card, card_bus_status) & 1, 1);
  // Puts the shared tick back, so that later tests do not start next to the wrap.
  now = 1000;
}

TEST(MasterCard, RecordsEveryAccessUntilToldNotTo) {
  MasterCard card(&Tick);
  card.Write(card_page_register_port, 0xFF);
  // Port 0x23E is column 15, so with page 0xFF this reads address 0xFFF, still zero in a new card.
  // The write before it is logged too, although it goes to the page register and not to the
  // window.
  card.Read(0x23E);
  EXPECT_EQ(card.Accesses(), (std::vector<PortAccess>{{now, 0x240, 0xFF, true}, {now, 0x23E, 0x00, false}}));
  card.ClearAccesses();
  card.SetRecording(false);
  card.Read(0x23E);
  EXPECT_TRUE(card.Accesses().empty());
}

TEST(MasterCard, RecordStopsAtItsLimitAndStartsAgainOnceCleared) {
  MasterCardOptions options;
  options.accesses_max = 3;
  MasterCard card(&Tick, options);
  // Five reads leave three entries. Clearing the record makes room again without a call to
  // SetRecording.
  for (int i = 0; i < 5; ++i) card.Read(0x220);
  EXPECT_EQ(card.Accesses().size(), 3u);
  card.ClearAccesses();
  card.Write(card_page_register_port, 1);
  EXPECT_EQ(card.Accesses(), (std::vector<PortAccess>{{now, 0x240, 0x01, true}}));
}

// The flag record keeps the host's reads of BusStatus and polls of
// DeviceFlags (the value read) and its writes of HostFlags, also where a
// read at the same tick takes the common path, and nothing else.
TEST(MasterCard, FlagRecordKeepsBusReadsPollsAndHostFlagWrites) {
  MasterCardOptions options;
  options.power_on_device_flags = card_running_bit;
  options.one_thread = true;
  MasterCard card(&Tick, options);
  card.TickMoved(now);
  Get(card, card_bus_status);  // not yet recorded
  card.SetFlagRecording(true);
  Put(card, card_host_flags, card_request_bit | card_output_area_bit);
  Get(card, card_device_flags);
  Get(card, card_bus_status);
  Get(card, card_bus_status);
  Get(card, card_input_area);
  Put(card, card_output_area, 1);
  Put(card, card_host_flags, card_output_area_bit);
  const uint8_t granted = card_running_bit | card_output_area_bit;
  EXPECT_EQ(card.TakeFlagEvents(), (std::vector<FlagEvent>{{now, FlagEvent::host_flags_write, 0x14},
                                                           {now, FlagEvent::device_flags_read, granted},
                                                           {now, FlagEvent::bus_status_read, card_bus_running_bit},
                                                           {now, FlagEvent::bus_status_read, card_bus_running_bit},
                                                           {now, FlagEvent::host_flags_write, 0x04}}));
  EXPECT_TRUE(card.TakeFlagEvents().empty());
}

// A card made for one thread and told its ticks takes them from there; a
// locked card goes on reading its tick source.
TEST(MasterCard, CardToldItsTicksTakesThemInsteadOfItsTickSource) {
  for (const bool one_thread : {false, true}) {
    SCOPED_TRACE(one_thread);
    MasterCardOptions options;
    options.one_thread = one_thread;
    options.power_on_device_flags = card_running_bit;
    MasterCard card(&Tick, options);
    Recorder slave;
    ASSERT_TRUE(card.Attach(slave, 0, 1, 0, 1));
    // The tick source stays at now throughout, so the two sources of time can be told apart. A
    // card told its ticks starts its cycle clock at now + 100 and has a cycle due at now + 102;
    // the locked card sees no time pass and runs none.
    card.TickMoved(now + 100);
    card.Read(0x220);
    card.TickMoved(now + 102);  // a bus cycle due
    card.Write(card_page_register_port, 3);
    const uint32_t first = one_thread ? now + 100 : now;
    const uint32_t second = one_thread ? now + 102 : now;
    EXPECT_EQ(card.Accesses(), (std::vector<PortAccess>{{first, 0x220, 0x00, false}, {second, 0x240, 0x03, true}}));
    EXPECT_EQ(card.Cycles(), one_thread ? 1u : 0u);
  }
}

// What a card does at its ports, step by step, is the same for a locked
// card, one made for one thread, and one told its ticks whose port device
// tries the common path first (as pbsim's does): the same values read, DPM,
// counters and bus cycles.
enum class Seam { locked, one_thread, told_ticks };

// The card's ports as a port device reaches them, with a log of every access.
class SeamPorts : public PortModel {
 public:
  SeamPorts(MasterCard& card, Seam seam) : card_(card), seam_(seam) {}
  uint8_t Read(uint16_t port) override {
    // TryRead answers with a byte from 0 to 255 or a negative number when it did not serve the
    // port. The result is held in an int so that a byte of 0xFF is not mistaken for a refusal.
    const int tried = seam_ == Seam::told_ticks ? card_.TryRead(port) : -1;
    const uint8_t value = tried >= 0 ? static_cast<uint8_t>(tried) : card_.Read(port);
    log.push_back({now, port, value, false});
    return value;
  }
  void Write(uint16_t port, uint8_t value) override {
    // A true result means the write is done. Calling Write as well would perform it twice, so it
    // runs just when TryWrite declines or is not tried.
    if (seam_ != Seam::told_ticks || !card_.TryWrite(port, value)) card_.Write(port, value);
    log.push_back({now, port, value, true});
  }
  // Time in a session has to move through here. Changing now directly would leave a card that is
  // told its ticks at the old one.
  void Advance(uint32_t ms) {
    now += ms;
    if (seam_ == Seam::told_ticks) card_.TickMoved(now);
  }
  std::vector<PortAccess> log;

 private:
  MasterCard& card_;
  const Seam seam_;
};

struct Session {
  std::vector<PortAccess> log;
  std::vector<uint8_t> dpm;
  uint64_t stray_writes, cycles, area_grants;
  int resets;
  std::vector<uint8_t> slave_outputs;
  std::vector<uint32_t> output_ticks, input_ticks;
  std::pair<uint64_t, uint32_t> output_writes;
  std::vector<FlagEvent> flags;
  bool operator==(const Session&) const = default;
};

Session RunSession(Seam seam) {
  now = 5000;
  MasterCardOptions options;
  options.one_thread = seam != Seam::locked;
  options.record_accesses = false;
  options.reset_settle_ms = 4;
  options.output_grant_polls = 1;
  MasterCard card(&Tick, options);
  card.SetFlagRecording(true);
  SeamPorts ports(card, seam);
  ports.Advance(0);
  Recorder slave;
  EXPECT_TRUE(card.Attach(slave, 10, 3, 20, 2));
  card.ExpectOutputArea(40, 1);
  RunStartup(ports);
  for (int step = 0; step < 40; ++step) {
    if (step % 3 != 0) ports.Advance(1);  // some steps at the tick of the last
    Put(ports, card_host_flags, card_request_bit | card_output_area_bit);
    for (int polls = 0; polls < 3 && (Get(ports, card_device_flags) & card_output_area_bit) == 0; ++polls) {
    }
    Put(ports, 20, static_cast<uint8_t>(step));
    Put(ports, 21, static_cast<uint8_t>(step * 3));
    Put(ports, 30, 1);  // nobody's byte
    Put(ports, card_host_flags, card_request_bit | card_input_area_bit);
    Get(ports, card_device_flags);
    for (uint16_t i = 0; i < 4; ++i) Get(ports, static_cast<uint16_t>(card_input_area + 10 + i));
    Put(ports, card_host_flags, 0);
    Get(ports, card_bus_status);
    ports.Read(0x227);
    ports.Write(0x229, 0x44);
    ports.Read(card_page_register_port);
    if (step % 7 == 0) card.Poke(card_input_area + 11, 0x99);
    if (step == 25) {
      ports.Write(card_reset_register_port, card_reset_arm_value);
      ports.Write(card_reset_register_port, 0x00);
    }
    if (step == 31) RunStartup(ports);
  }
  return Session{ports.log,         card.Peek(0, card_dpm_bytes), card.StrayWrites(), card.Cycles(),
                 card.AreaGrants(), card.Resets(),                slave.outputs_,     slave.output_ticks,
                 slave.input_ticks, card.OutputWrites(),           card.TakeFlagEvents()};
}

TEST(MasterCard, LockedOneThreadAndToldTicksCardsDoTheSame) {
  const Session locked = RunSession(Seam::locked);
  EXPECT_GT(locked.cycles, 5u);
  EXPECT_EQ(locked.resets, 1);
  EXPECT_GT(locked.stray_writes, 0u);
  EXPECT_GT(locked.area_grants, 20u);
  EXPECT_GT(locked.output_writes.first, 80u);
  EXPECT_GT(locked.flags.size(), 160u);
  EXPECT_TRUE(locked == RunSession(Seam::one_thread));
  EXPECT_TRUE(locked == RunSession(Seam::told_ticks));
  now = 1000;
}

}  // namespace
}  // namespace pb::sim
