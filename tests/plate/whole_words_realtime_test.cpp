// Plate-slave words whole on real threads: six plate slaves of 127 analog
// points each, whose inputs turn between 0x1234 and 0xABCD at every bus
// cycle, while a host thread reads their points and another writes their
// outputs with the same two values in turn. Every value read with result 0
// and every output word a slave receives is one of the two (or, before the
// first write, 0); a word made of one's low byte and the other's high byte
// (0x12CD, 0xAB34) fails. Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "api/ProfibusDrv.h"
#include "iodb/iodb.h"
#include "plate/support/plate_plant.h"

namespace pb {
namespace {

using namespace std::chrono_literals;
using test::Point;

constexpr uint16_t values[2] = {0x1234, 0xABCD};
constexpr int slaves = 6;
constexpr int points = 127;
bool OneOfThem(uint16_t v) { return v == values[0] || v == values[1]; }

// Called by the card under its lock, once a bus cycle.
class AlternatingSlave : public sim::BusSlave {
 public:
  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t) override {
    for (std::size_t i = 0; i + 1 < outputs.size(); i += 2) {
      const auto word = static_cast<uint16_t>(outputs[i] | outputs[i + 1] << 8);
      if (word != 0 && !OneOfThem(word)) foreign_outputs.fetch_add(1, std::memory_order_relaxed);
    }
  }
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t) override {
    const uint16_t word = values[cycle_++ % 2];
    for (std::size_t i = 0; i + 1 < inputs.size(); i += 2) {
      inputs[i] = static_cast<uint8_t>(word & 0xFF);
      inputs[i + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
  std::atomic<int> foreign_outputs{0};

 private:
  unsigned cycle_ = 0;
};

const test::PlateSlaveSection section{2, 0, {.ai_num = points, .ao_num = points, .read_area = 2 * points,
                                             .write_area = 2 * points}};

class AlternatingPlant : public test::PlantFixture {
 public:
  AlternatingPlant() : PlantFixture(Ini(), {}) {
    for (int k = 0; k < slaves; ++k) {
      slaves_.push_back(std::make_unique<AlternatingSlave>());
      const auto offset = static_cast<uint16_t>(k * section.shape.read_area);
      EXPECT_TRUE(Card().Attach(*slaves_.back(), offset, 2 * points, offset, 2 * points));
    }
    MapPorts();
  }
  int ForeignOutputs() const {
    int n = 0;
    for (const auto& s : slaves_) n += s->foreign_outputs.load();
    return n;
  }

 private:
  static std::string Ini() {
    std::vector<test::PlateSlaveSection> sections;
    for (int k = 0; k < slaves; ++k) sections.push_back({2, static_cast<uint16_t>(k), section.shape});
    return test::PlantIni(sections, {});
  }
  std::vector<std::unique_ptr<AlternatingSlave>> slaves_;
};

TEST(WholeWordsRealTimeTest, NoHalfWordReachesTheHostOrTheSlavesWhileEveryThreadRuns) {
  auto* plant = new AlternatingPlant;  // outlives the driver's threads
  ASSERT_EQ(plant->Init(), 0);
  // The card's start-up alone sleeps 4.6 s.
  ASSERT_TRUE(test::WaitFor(
      [] {
        uint16_t v = 0;
        return GetAiAD(Point(2, slaves - 1, points - 1), &v) == 0 && OneOfThem(v);
      },
      30s));

  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, foreign_reads{0};
  std::thread reader([&] {
    for (unsigned n = 0; !stop.load(); ++n) {
      uint16_t v = 0;
      if (GetAiAD(Point(2, n % slaves, n % points), &v) != 0) continue;
      reads.fetch_add(1, std::memory_order_relaxed);
      if (!OneOfThem(v)) foreign_reads.fetch_add(1, std::memory_order_relaxed);
    }
  });
  std::thread writer([&] {
    for (unsigned n = 0; !stop.load(); ++n) {
      // Every output of every slave turns at each round.
      for (int k = 0; k < slaves; ++k)
        for (int i = 0; i < points; ++i) SetAoAD(Point(2, k, i), &values[n % 2]);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::this_thread::sleep_for(2s);
  stop.store(true);
  reader.join();
  writer.join();

  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(foreign_reads.load(), 0) << "of " << reads.load() << " reads";
  EXPECT_EQ(plant->ForeignOutputs(), 0);
}

}  // namespace
}  // namespace pb
