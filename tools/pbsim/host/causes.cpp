#include "tools/pbsim/host/causes.h"

#include "tools/pbsim/driver/limits.h"

namespace pbsim {

namespace {

// Points lie between the two leading words and the closing marker word;
// register numbers are 16 bits wide and wrap, as in the driver.
bool Inside(int first, int count, int registers) {
  const int index = static_cast<uint16_t>(first);
  return count == 0 || (index >= 2 && index + count <= registers - 1);
}

}  // namespace

std::string ConfigurationRefusal(uint16_t identity, const std::vector<pb::sim::CcPlate>& plates) {
  const int count = static_cast<int>(plates.size());
  if (count > limits::station_plates_max)
    return "its configuration block gives " + std::to_string(count) + " plates, beyond 32: the driver ignores it";
  if (identity == 0) return "its configuration block gives identity 0, which the driver ignores";
  int ai_total = 0, ao_total = 0, input_registers = 3, output_registers = 3;
  for (const pb::sim::CcPlate& p : plates) {
    const std::string plate = "the descriptor of plate_no " + std::to_string(p.plate_no);
    if (p.ai_count > limits::points_per_kind_max || p.ao_count > limits::points_per_kind_max)
      return plate + " gives more than 128 analog points";
    if (p.di_words > 8 || p.do_words > 8) return plate + " gives more than 8 digital words";
    ai_total += p.ai_count;
    ao_total += p.ao_count;
    input_registers += p.ai_count + p.di_words;
    output_registers += p.ao_count + p.do_words;
  }
  if (output_registers > limits::output_block_registers_max)
    return "its output block has " + std::to_string(output_registers) +
           " registers; the driver never writes one of 900 or more and refuses the configuration";
  for (const pb::sim::CcPlate& p : plates) {
    const bool inside = Inside(2 + p.ai_offset, p.ai_count, input_registers) &&
                        Inside(2 + ai_total + p.di_offset, p.di_words, input_registers) &&
                        Inside(2 + p.ao_offset, p.ao_count, output_registers) &&
                        Inside(2 + ao_total + p.do_offset, p.do_words, output_registers);
    if (!inside)
      return "the descriptor of plate_no " + std::to_string(p.plate_no) + " places points outside the block (" +
             std::to_string(input_registers) + " input, " + std::to_string(output_registers) + " output registers)";
  }
  return "";
}

}  // namespace pbsim
