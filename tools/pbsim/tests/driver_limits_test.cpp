// The figures the tool relies on (driver/limits.h, driver/host_status.h) are
// the library's: a change of the driver's limits or bits fails here, not as a
// quietly wrong plant check or chaos bound.
#include <gtest/gtest.h>

#include <cstdint>
#include <type_traits>

#include "iodb/iodb.h"
#include "iodb/limits.h"
#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"

namespace {

struct Figure {
  const char* name;
  int64_t tool;
  int64_t library;
};

#define PBSIM_FIGURE(name) Figure{#name, pbsim::limits::name, pb::name}
#define PBSIM_BIT(name) Figure{#name, pbsim::name, pb::name}

TEST(DriverLimits, EveryFigureIsTheLibrarys) {
  const Figure figures[] = {
      PBSIM_FIGURE(plate_slaves_max),
      PBSIM_FIGURE(station_plates_max),
      PBSIM_FIGURE(points_per_kind_max),
      PBSIM_FIGURE(card_area_bytes),
      PBSIM_FIGURE(station_window_bytes),
      PBSIM_FIGURE(plate_slave_area_bytes_max),
      PBSIM_FIGURE(registers_per_request_max),
      PBSIM_FIGURE(output_block_registers_max),
      PBSIM_FIGURE(input_base_register),
      PBSIM_FIGURE(config_block_register),
      PBSIM_FIGURE(output_base_register),
      PBSIM_FIGURE(station_failures_tolerated),
      PBSIM_FIGURE(reply_wait_ms),
      PBSIM_FIGURE(writes_until_clean),
      PBSIM_FIGURE(card_pass_ms),
      PBSIM_FIGURE(bus_settle_pause_ms),
      PBSIM_FIGURE(station_hold_pass_ms),
      PBSIM_FIGURE(plate_pass_ms),
      PBSIM_FIGURE(plate_hold_pass_ms),
      PBSIM_FIGURE(offline_delay_default_ms),
      PBSIM_FIGURE(handshake_attempts_max),
      PBSIM_FIGURE(handshake_pause_ms),
      PBSIM_FIGURE(bus_down_pause_ms),
      PBSIM_FIGURE(heartbeat_stalls_max),
      PBSIM_BIT(io_alive_bit),
      PBSIM_BIT(outputs_allowed_bit),
      PBSIM_BIT(station_fault_bit),
      PBSIM_BIT(output_block_mask),
  };
  for (const Figure& f : figures) EXPECT_EQ(f.tool, f.library) << f.name;
}

// The types too: a figure that the library widens or makes signed would
// change the tool's arithmetic with it.
#define PBSIM_SAME_TYPE(tool, library) \
  static_assert(std::is_same_v<decltype(tool), decltype(library)>, #library)
PBSIM_SAME_TYPE(pbsim::limits::plate_slaves_max, pb::plate_slaves_max);
PBSIM_SAME_TYPE(pbsim::limits::handshake_attempts_max, pb::handshake_attempts_max);
PBSIM_SAME_TYPE(pbsim::limits::handshake_pause_ms, pb::handshake_pause_ms);
PBSIM_SAME_TYPE(pbsim::limits::bus_down_pause_ms, pb::bus_down_pause_ms);
PBSIM_SAME_TYPE(pbsim::limits::heartbeat_stalls_max, pb::heartbeat_stalls_max);
PBSIM_SAME_TYPE(pbsim::limits::station_plates_max, pb::station_plates_max);
PBSIM_SAME_TYPE(pbsim::limits::points_per_kind_max, pb::points_per_kind_max);
PBSIM_SAME_TYPE(pbsim::limits::card_area_bytes, pb::card_area_bytes);
PBSIM_SAME_TYPE(pbsim::limits::station_window_bytes, pb::station_window_bytes);
PBSIM_SAME_TYPE(pbsim::limits::plate_slave_area_bytes_max, pb::plate_slave_area_bytes_max);
PBSIM_SAME_TYPE(pbsim::limits::registers_per_request_max, pb::registers_per_request_max);
PBSIM_SAME_TYPE(pbsim::limits::output_block_registers_max, pb::output_block_registers_max);
PBSIM_SAME_TYPE(pbsim::limits::input_base_register, pb::input_base_register);
PBSIM_SAME_TYPE(pbsim::limits::config_block_register, pb::config_block_register);
PBSIM_SAME_TYPE(pbsim::limits::output_base_register, pb::output_base_register);
PBSIM_SAME_TYPE(pbsim::limits::station_failures_tolerated, pb::station_failures_tolerated);
PBSIM_SAME_TYPE(pbsim::limits::reply_wait_ms, pb::reply_wait_ms);
PBSIM_SAME_TYPE(pbsim::limits::writes_until_clean, pb::writes_until_clean);
PBSIM_SAME_TYPE(pbsim::limits::card_pass_ms, pb::card_pass_ms);
PBSIM_SAME_TYPE(pbsim::limits::bus_settle_pause_ms, pb::bus_settle_pause_ms);
PBSIM_SAME_TYPE(pbsim::limits::station_hold_pass_ms, pb::station_hold_pass_ms);
PBSIM_SAME_TYPE(pbsim::limits::plate_pass_ms, pb::plate_pass_ms);
PBSIM_SAME_TYPE(pbsim::limits::plate_hold_pass_ms, pb::plate_hold_pass_ms);
PBSIM_SAME_TYPE(pbsim::limits::offline_delay_default_ms, pb::offline_delay_default_ms);
PBSIM_SAME_TYPE(pbsim::io_alive_bit, pb::io_alive_bit);
PBSIM_SAME_TYPE(pbsim::outputs_allowed_bit, pb::outputs_allowed_bit);
PBSIM_SAME_TYPE(pbsim::station_fault_bit, pb::station_fault_bit);
PBSIM_SAME_TYPE(pbsim::output_block_mask, pb::output_block_mask);

}  // namespace
