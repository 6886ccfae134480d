// A simulated I/O plate that is a bus slave of its own.
//
// Its input bytes carry its analog inputs as 16-bit words, low byte first,
// followed by its digital inputs packed 16 to a word (input j is bit j mod 8
// of byte 2 * ai_num + j / 8); its output bytes carry its analog outputs and
// then its digital outputs the same way. Bytes past the points are zero.
//
// A test or tool sets the inputs and reads the outputs from its own thread
// while the card moves the bytes on another one; every member takes the lock,
// unless the slave is made for one thread (every call from the same thread).
// The input bytes are made again only once an input changed, and outputs the
// same as the last ones received change nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/bus_slave.h"

namespace pb::sim {

// An output that took a new value at a bus cycle.
struct PlateOutputChange {
  uint32_t tick = 0;
  bool digital = false;
  uint16_t index = 0;  // the analog or digital output's number
  uint16_t value = 0;  // the word, or 0 / 1
};

// Point counts and areas as the slave's INI section gives them
// ("AI_Num", "DI_Num", "AO_Num", "DO_Num", "Read_Area", "Write_Area").
struct PlateSlaveShape {
  int ai_num = 0;
  int di_num = 0;
  int ao_num = 0;
  int do_num = 0;
  int read_area = 255;   // input bytes the slave sends
  int write_area = 255;  // output bytes the slave receives
};

class PlateSlaveModel : public BusSlave {
 public:
  explicit PlateSlaveModel(const PlateSlaveShape& shape, bool one_thread = false);

  const PlateSlaveShape& Shape() const { return shape_; }

  // Inputs the plate sends from the next bus cycle on. Indices past the
  // plate's counts are ignored.
  void SetAnalogInput(int i, uint16_t value);
  void SetDigitalInput(int j, bool on);

  // Outputs as last received; 0 / false before the first bus cycle and for
  // indices past the counts or whose bytes the master did not send.
  uint16_t AnalogOutput(int i) const;
  bool DigitalOutput(int j) const;
  // Tick of the bus cycle at which the output last took a new value;
  // none while it still holds its power-on 0.
  std::optional<uint32_t> AnalogOutputChangedTick(int i) const;
  std::optional<uint32_t> DigitalOutputChangedTick(int j) const;

  // With recording on, every change of an output as a bus cycle brought it,
  // kept until taken (at most output_changes_max between two takes; more
  // are dropped, and counted).
  static constexpr std::size_t output_changes_max = 65536;
  void RecordOutputChanges(bool on);
  // The changes since the last take, oldest first, into a caller's vector
  // whose storage the record keeps for the next ones; the dropped count.
  uint32_t TakeOutputChanges(std::vector<PlateOutputChange>& into);

  // Bus cycles seen in each direction, and the bytes of the last ones.
  uint32_t OutputCycles() const;
  uint32_t InputCycles() const;
  std::vector<uint8_t> LastOutputBytes() const;
  std::vector<uint8_t> LastInputBytes() const;

  void ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) override;
  void ProduceInputs(std::span<uint8_t> inputs, uint32_t tick) override;

 private:
  struct Output {
    uint32_t value = 0;
    std::optional<uint32_t> changed_tick;
  };
  void Update(Output& output, bool digital, std::size_t index, uint32_t value, uint32_t tick);
  std::unique_lock<std::mutex> Lock() const {
    return one_thread_ ? std::unique_lock<std::mutex>() : std::unique_lock<std::mutex>(mutex_);
  }
  void MakeInputs(std::size_t bytes);

  const PlateSlaveShape shape_;
  const bool one_thread_;
  mutable std::mutex mutex_;
  std::vector<uint16_t> analog_inputs_;
  std::vector<bool> digital_inputs_;
  std::vector<Output> analog_outputs_;
  std::vector<Output> digital_outputs_;
  uint32_t output_cycles_ = 0;
  uint32_t input_cycles_ = 0;
  std::vector<uint8_t> last_outputs_;
  std::vector<uint8_t> last_inputs_;
  bool outputs_seen_ = false;  // last_outputs_ holds bytes received
  bool recording_changes_ = false;
  std::vector<PlateOutputChange> changes_;
  uint32_t changes_dropped_ = 0;
  // The input bytes for an input span of the size made, as last made.
  std::vector<uint8_t> made_inputs_;
  bool inputs_made_ = false;
};

}  // namespace pb::sim
