#include "sim/plate_slave.h"

#include <algorithm>

namespace pb::sim {

namespace {

// A negative count becomes 0 here; cast directly, it would wrap to a huge size.
size_t Count(int n) { return static_cast<size_t>(std::max(n, 0)); }

// Byte of digital point j in an area whose analog words number `analog`.
size_t DigitalByte(int analog, int j) { return 2 * Count(analog) + static_cast<size_t>(j) / 8; }

}  // namespace

PlateSlaveModel::PlateSlaveModel(const PlateSlaveShape& shape, bool one_thread)
    : shape_(shape),
      one_thread_(one_thread),
      analog_inputs_(Count(shape.ai_num)),
      digital_inputs_(Count(shape.di_num)),
      analog_outputs_(Count(shape.ao_num)),
      digital_outputs_(Count(shape.do_num)) {}

void PlateSlaveModel::SetAnalogInput(int i, uint16_t value) {
  const auto lock = Lock();
  if (i < 0 || static_cast<size_t>(i) >= analog_inputs_.size() || analog_inputs_[i] == value) return;
  analog_inputs_[i] = value;
  inputs_made_ = false;
}

void PlateSlaveModel::SetDigitalInput(int j, bool on) {
  const auto lock = Lock();
  if (j < 0 || static_cast<size_t>(j) >= digital_inputs_.size() || digital_inputs_[j] == on) return;
  digital_inputs_[j] = on;
  inputs_made_ = false;
}

uint16_t PlateSlaveModel::AnalogOutput(int i) const {
  const auto lock = Lock();
  if (i < 0 || static_cast<size_t>(i) >= analog_outputs_.size()) return 0;
  return static_cast<uint16_t>(analog_outputs_[i].value);
}

bool PlateSlaveModel::DigitalOutput(int j) const {
  const auto lock = Lock();
  if (j < 0 || static_cast<size_t>(j) >= digital_outputs_.size()) return false;
  return digital_outputs_[j].value != 0;
}

std::optional<uint32_t> PlateSlaveModel::AnalogOutputChangedTick(int i) const {
  const auto lock = Lock();
  if (i < 0 || static_cast<size_t>(i) >= analog_outputs_.size()) return std::nullopt;
  return analog_outputs_[i].changed_tick;
}

std::optional<uint32_t> PlateSlaveModel::DigitalOutputChangedTick(int j) const {
  const auto lock = Lock();
  if (j < 0 || static_cast<size_t>(j) >= digital_outputs_.size()) return std::nullopt;
  return digital_outputs_[j].changed_tick;
}

uint32_t PlateSlaveModel::OutputCycles() const {
  const auto lock = Lock();
  return output_cycles_;
}

uint32_t PlateSlaveModel::InputCycles() const {
  const auto lock = Lock();
  return input_cycles_;
}

// The copy is made before the lock is released, so a later bus cycle cannot alter what the caller
// holds.
std::vector<uint8_t> PlateSlaveModel::LastOutputBytes() const {
  const auto lock = Lock();
  return last_outputs_;
}

std::vector<uint8_t> PlateSlaveModel::LastInputBytes() const {
  const auto lock = Lock();
  return last_inputs_;
}

void PlateSlaveModel::Update(Output& output, bool digital, size_t index, uint32_t value, uint32_t tick) {
  if (output.value == value) return;
  output.value = value;
  output.changed_tick = tick;
  if (!recording_changes_) return;
  if (changes_.size() >= output_changes_max) {
    ++changes_dropped_;
    return;
  }
  changes_.push_back({tick, digital, static_cast<uint16_t>(index), static_cast<uint16_t>(value)});
}

void PlateSlaveModel::RecordOutputChanges(bool on) {
  const auto lock = Lock();
  recording_changes_ = on;
}

uint32_t PlateSlaveModel::TakeOutputChanges(std::vector<PlateOutputChange>& into) {
  const auto lock = Lock();
  into.clear();
  into.swap(changes_);
  const uint32_t dropped = changes_dropped_;
  changes_dropped_ = 0;
  return dropped;
}

void PlateSlaveModel::ReceiveOutputs(std::span<const uint8_t> outputs, uint32_t tick) {
  const auto lock = Lock();
  ++output_cycles_;
  // The plate takes its Write_Area bytes and no more.
  outputs = outputs.first(std::min(outputs.size(), Count(shape_.write_area)));
  // The same bytes as last time decode to the values the points hold.
  if (outputs_seen_ && std::ranges::equal(outputs, last_outputs_)) return;
  outputs_seen_ = true;
  last_outputs_.assign(outputs.begin(), outputs.end());
  // Points whose bytes were not sent keep what they had.
  for (size_t i = 0; i < analog_outputs_.size() && 2 * i + 1 < outputs.size(); ++i) {
    Update(analog_outputs_[i], false, i, static_cast<uint32_t>(outputs[2 * i] | outputs[2 * i + 1] << 8), tick);
  }
  for (size_t j = 0; j < digital_outputs_.size(); ++j) {
    size_t byte = DigitalByte(shape_.ao_num, static_cast<int>(j));
    if (byte >= outputs.size()) break;
    Update(digital_outputs_[j], true, j, (outputs[byte] >> (j % 8)) & 1u, tick);
  }
}

void PlateSlaveModel::MakeInputs(size_t bytes) {
  // Zeroed first because digital points are only ORed in; a point switched off would otherwise
  // keep its bit.
  made_inputs_.assign(bytes, 0);
  // The plate sends its Read_Area bytes; what the master reads past them stays 0.
  const std::span<uint8_t> inputs(made_inputs_.data(), std::min(bytes, Count(shape_.read_area)));
  for (size_t i = 0; i < analog_inputs_.size(); ++i) {
    // Each half is checked separately, so an area of 3 bytes still carries the low byte of word 1.
    if (2 * i < inputs.size()) inputs[2 * i] = static_cast<uint8_t>(analog_inputs_[i] & 0xFF);
    if (2 * i + 1 < inputs.size()) inputs[2 * i + 1] = static_cast<uint8_t>(analog_inputs_[i] >> 8);
  }
  for (size_t j = 0; j < digital_inputs_.size(); ++j) {
    size_t byte = DigitalByte(shape_.ai_num, static_cast<int>(j));
    if (byte >= inputs.size()) break;
    if (digital_inputs_[j]) inputs[byte] |= static_cast<uint8_t>(1u << (j % 8));
  }
  last_inputs_.assign(inputs.begin(), inputs.end());
  inputs_made_ = true;
}

void PlateSlaveModel::ProduceInputs(std::span<uint8_t> inputs, uint32_t) {
  const auto lock = Lock();
  ++input_cycles_;
  // A different span size also forces a rebuild, which makes the copy below fill the span exactly.
  if (!inputs_made_ || made_inputs_.size() != inputs.size()) MakeInputs(inputs.size());
  std::ranges::copy(made_inputs_, inputs.begin());
}

}  // namespace pb::sim
