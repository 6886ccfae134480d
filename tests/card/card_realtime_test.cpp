// The card thread in real time against the simulated card, while a plate
// worker and a station worker use the image accessors from threads of their
// own. Proves the threaded build works; under ThreadSanitizer it must be silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <span>
#include <thread>
#include <vector>

#include "api/ProfibusDrv.h"
#include "card/card_thread.h"
#include "iodb/iodb.h"
#include "platform/platform.h"
#include "sim/master_card.h"

namespace pb {
namespace {

using namespace std::chrono_literals;

// Runs the card thread against the simulated card on real threads and counts complete trips of
// data through it. Each worker writes bytes into the output image, the card thread carries them to
// the card, a bus slave turns them into inputs, and the card thread brings those back into the
// input image for the worker to check. The workers keep to separate byte ranges, 0 to 7 and 100 to
// 115.
constexpr uint16_t plate_bytes = 8;
constexpr uint16_t station_offset = 100;
constexpr uint16_t station_bytes = 16;

// Sends back each output byte plus one.
class Loopback : public sim::BusSlave {
 public:
  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t) override {
    last_.assign(outputs.begin(), outputs.end());
  }
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t) override {
    // Adding one tells a returned byte from the worker's own output; 255 comes back as 0. Until
    // outputs have arrived last_ is empty and the inputs are left as they were.
    for (size_t i = 0; i < inputs.size() && i < last_.size(); ++i) inputs[i] = static_cast<uint8_t>(last_[i] + 1);
  }

 private:
  std::vector<uint8_t> last_;
};

// Answers a request with the request itself, sequence byte first.
class Echo : public sim::BusSlave {
 public:
  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t) override {
    last_.assign(outputs.begin(), outputs.end());
  }
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t) override {
    for (size_t i = 0; i < inputs.size() && i < last_.size(); ++i) inputs[i] = last_[i];
  }

 private:
  std::vector<uint8_t> last_;
};

// The card thread never ends, so what it uses lives until the process does.
struct Rig {
  sim::MasterCard card{&PlatformTickCount, [] {
                         sim::MasterCardOptions options;
                         options.record_accesses = false;
                         return options;
                       }()};
  Loopback plate;
  Echo station;
  HostStatusBlock host{};
  PlatformPortDevice device{};
};
Rig* rig = nullptr;

TEST(CardRealtime, ImageTravelsThroughTheCardWhileWorkersUseTheAccessors) {
  rig = new Rig;
  ASSERT_TRUE(rig->card.Attach(rig->plate, 0, plate_bytes, 0, plate_bytes));
  ASSERT_TRUE(rig->card.Attach(rig->station, station_offset, station_bytes, station_offset, station_bytes));
  rig->device = rig->card.Device();
  PlatformUsePortDevice(&rig->device);

  ResetIodbForTest();
  // Without this bit the card thread moves no outputs, and neither slave would have anything to
  // send back.
  rig->host.io_flags = outputs_allowed_bit;
  Db().HostStatus.set(&rig->host);
  Db().CheckOffLine = 1;
  Db().OffLineDelay = offline_delay_default_ms;
  PlateSlave& plate = Db().PlateSlaves[0];
  plate.InputOffset = 0;
  plate.ReadArea = plate_bytes;
  plate.OutputOffset = 0;
  plate.WriteArea = plate_bytes;
  Db().PlateSlaveCount.set(1);
  CcStation& station = Db().CcStations[0];
  station.InputOffset = station_offset;
  station.OutputOffset = station_offset;
  station.ResponseLength.set(station_bytes);
  station.RequestLength.set(station_bytes);
  station.ResponseEvent = platform::CreateEvent();
  ASSERT_NE(station.ResponseEvent, nullptr);
  Db().CcStationCount.set(1);

  ASSERT_TRUE(platform::StartThread(CardThread, nullptr));
  // A clean start-up takes 4 * 400 + 3 * 1000 = 4600 ms, so 20 s leaves room for it; a card that
  // never starts fails the assertion below instead of hanging the test.
  const auto give_up = std::chrono::steady_clock::now() + 20s;
  while (Db().CardStarted.get() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(Db().CardStarted.get(), 1);

  std::atomic<bool> stop{false};
  std::atomic<int> plate_round_trips{0};
  std::atomic<int> station_replies{0};

  // The workers capture locals by reference, so both must be joined before the test returns. An
  // ASSERT between here and the joins could return early and destroy a joinable std::thread, which
  // ends the process.
  std::thread plate_worker([&] {
    for (uint8_t value = 1; !stop.load(); ++value) {
      uint8_t out[plate_bytes];
      std::fill(std::begin(out), std::end(out), value);
      WriteOutputImage(out, plate_bytes, 0);
      // A value that isn't back after 500 reads is dropped uncounted, and the next one is tried.
      for (int i = 0; i < 500 && !stop.load(); ++i) {
        uint8_t in[plate_bytes];
        ReadInputImage(in, plate_bytes, 0);
        // A leftover reply can't pass: after value 5 the image holds 6, while value 6 waits for 7.
        if (std::all_of(std::begin(in), std::end(in), [&](uint8_t b) { return b == uint8_t(value + 1); })) {
          plate_round_trips.fetch_add(1);
          break;
        }
        std::this_thread::sleep_for(1ms);
      }
    }
  });

  std::thread station_worker([&] {
    for (uint8_t sequence = 1; !stop.load(); ++sequence) {
      uint8_t request[station_bytes];
      for (uint16_t i = 0; i < station_bytes; ++i) request[i] = static_cast<uint8_t>(sequence + i);
      station.Sequence.set(sequence);
      WriteOutputImage(request, station_bytes, station_offset);
      // Clears a signal left from the previous sequence. A reply that came just before this isn't
      // lost, since the card thread sets the event again on each pass while the first reply byte
      // matches Sequence.
      platform::ResetEvent(station.ResponseEvent);
      if (platform::WaitEvent(station.ResponseEvent, reply_wait_ms) != platform::WaitResult::signalled) continue;
      uint8_t reply[station_bytes];
      ReadInputImage(reply, station_bytes, station_offset);
      // A late signal for the previous sequence may still end the wait, so only a reply carrying
      // the current number counts.
      if (reply[0] == sequence) station_replies.fetch_add(1);
    }
  });

  std::this_thread::sleep_for(1s);
  // The station worker may notice this only after its current wait, so its join can take up to
  // reply_wait_ms.
  stop.store(true);
  plate_worker.join();
  station_worker.join();

  EXPECT_GE(plate_round_trips.load(), 3);
  EXPECT_GE(station_replies.load(), 3);
  EXPECT_EQ(Db().BusOffline.get(), 0);
  EXPECT_GT(rig->card.Cycles(), 0u);
}

}  // namespace
}  // namespace pb
