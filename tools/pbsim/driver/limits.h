// The driver's figures that this tool relies on: sizes of its tables and the
// card's areas, the station link's request and reply figures, and the pause
// of each pass of its threads. The plant checks, the warnings and the chaos
// runs' bounds are the tool's own model of the driver built from them; the
// tool reads none of the library's headers for them. A test
// (tests/driver_limits_test.cpp) holds each figure against the library's.
#pragma once

#include <cstdint>

namespace pbsim::limits {

// Tables and areas.
inline constexpr int plate_slaves_max = 16;            // plate-slave entries of the INI the driver takes
inline constexpr int station_plates_max = 32;          // plates in one CC station's configuration
inline constexpr int points_per_kind_max = 128;        // AI, DI, AO or DO points of one plate
inline constexpr int card_area_bytes = 1536;           // the card's input area, and its output area
inline constexpr int station_window_bytes = 112;       // image bytes of one CC station, each way
inline constexpr int plate_slave_area_bytes_max = 255;  // "Read_Area", "Write_Area"

// The station link.
inline constexpr int registers_per_request_max = 43;     // registers one read or write request moves
inline constexpr int output_block_registers_max = 899;   // a larger output block is never written
inline constexpr uint16_t input_base_register = 0;       // where a station's input block starts
inline constexpr uint16_t config_block_register = 0x500;  // where its configuration block starts
inline constexpr uint16_t output_base_register = 640;     // where its output block starts
inline constexpr uint32_t reply_wait_ms = 2000;          // the wait for a station's reply
inline constexpr uint16_t writes_until_clean = 3;        // acknowledged output-block writes per change
inline constexpr uint16_t station_failures_tolerated = 8;  // the ninth failed step in a row loses the station

// Passes of the driver's threads.
inline constexpr uint32_t card_pass_ms = 10;          // the card thread's pause after an exchange
inline constexpr uint32_t bus_settle_pause_ms = 300;  // ... when the bus runs again after an outage
inline constexpr uint32_t station_hold_pass_ms = 1000;  // a station thread's pass while the host holds
inline constexpr uint32_t plate_pass_ms = 10;           // the plate thread's pause after a pass
inline constexpr uint32_t plate_hold_pass_ms = 1000;    // ... while the host holds

// The card thread's exchange and supervision, and the watch on the host.
inline constexpr int handshake_attempts_max = 9;      // tries to have an area granted, per exchange
inline constexpr uint32_t handshake_pause_ms = 1;     // between two tries
inline constexpr uint32_t bus_down_pause_ms = 100;    // a card pass that found the bus down
inline constexpr int heartbeat_stalls_max = 20;       // unchanged heartbeat checks before the watchdog

// The INI's default.
inline constexpr uint32_t offline_delay_default_ms = 2000;  // "OffLineDelay"

}  // namespace pbsim::limits
