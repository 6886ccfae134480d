// Every capacity and time constant of the driver, with what it bounds.
#pragma once

#include <cstdint>

namespace pb {

// Tables.
inline constexpr int plate_slaves_max = 16;        // PlateSlave entries
inline constexpr int cc_stations_max = 16;         // CcStation entries
inline constexpr int station_plates_max = 32;      // StationPlate records per CcStation
inline constexpr int points_per_kind_max = 128;    // AI, DI, AO or DO points of one plate
inline constexpr int plates_per_station_number = 16;  // plate indices under one station number
inline constexpr int address_station_numbers = 16;    // station numbers a PointAddress can name (4 bits)
inline constexpr int station_numbers_per_cc_station = 2;  // StartPort and StartPort + 1

// Process image and card.
inline constexpr int image_half_bytes = 1600;      // InputImage, OutputImage
inline constexpr int card_area_bytes = 1536;       // OutputArea, InputArea of the card
inline constexpr int station_window_bytes = 112;   // request and reply bytes of one CcStation
inline constexpr int plate_slave_area_bytes_max = 255;  // Read_Area, Write_Area
inline constexpr int dpm_bytes = 4096;             // dual-port memory of the card

// Station link.
inline constexpr int registers_per_request_max = 43;
inline constexpr uint32_t reply_wait_ms = 2000;
inline constexpr uint16_t input_base_register = 0;
inline constexpr uint16_t output_base_register = 640;
inline constexpr uint16_t config_block_register = 0x500;
// The largest input block an accepted configuration can describe:
// two leading registers, 128 analog and 8 digital words per plate, one closing register.
inline constexpr int input_block_registers_max =
    3 + station_plates_max * (points_per_kind_max + points_per_kind_max / 16);
// Register data start at position 3 of the receive buffer.
inline constexpr int receive_buffer_bytes = 3 + 2 * input_block_registers_max;
inline constexpr int output_block_registers_max = 899;  // larger blocks are never written

// Frame sizes.
inline constexpr int read_request_bytes = 9;
inline constexpr int write_request_bytes_max = 2 * registers_per_request_max + 11;
inline constexpr int read_reply_bytes_max = 2 * registers_per_request_max + 7;
inline constexpr int command_request_bytes = 12;
inline constexpr int short_reply_bytes = 9;  // write-block and command replies

// Card: mailbox and start-up.
inline constexpr int mailbox_message_bytes_max = 50;      // start-up message written to the send mailbox
inline constexpr int mailbox_reply_bytes = 100;           // read from the receive mailbox per reply
inline constexpr uint32_t card_reply_delay_ms = 300;      // before a card reply is looked for
inline constexpr uint32_t message_post_pause_ms = 100;    // after a start-up message step posts
inline constexpr uint32_t message_gap_ms = 1000;          // between two start-up messages
inline constexpr uint32_t card_reset_step_ms = 500;       // before 0x5A and before 0x00 on the reset register
inline constexpr uint32_t card_reset_settle_ms = 2000;    // after a reset, before the flags are read again

// Card thread.
inline constexpr int handshake_attempts_max = 9;          // tries to have an area granted, per exchange
inline constexpr uint32_t handshake_pause_ms = 1;         // between two tries
inline constexpr uint32_t card_pass_ms = 10;              // pause after every pass that reaches the exchange
inline constexpr uint32_t bus_down_pause_ms = 100;        // pause after a pass that found the bus down
inline constexpr uint32_t bus_settle_pause_ms = 300;      // when the bus runs again after an outage

// Station thread.
inline constexpr uint32_t station_hold_pass_ms = 1000;      // pass while the host holds
inline constexpr uint32_t station_card_wait_ms = 100;       // pass while the card is not started
inline constexpr uint16_t offline_passes_per_attempt = 6;   // passes per configuration read while Offline
inline constexpr uint16_t station_failures_tolerated = 8;   // the ninth consecutive failure loses the station
inline constexpr uint16_t writes_until_clean = 3;           // acknowledged output-block writes per change

// Plate thread.
// Work buffer of one plate slave: 128 analog words, then 8 words of digital bits.
inline constexpr int plate_work_buffer_bytes = 2 * points_per_kind_max + 2 * (points_per_kind_max / 16);
inline constexpr uint32_t plate_pass_ms = 10;        // pause after every refresh pass
inline constexpr uint32_t plate_hold_pass_ms = 1000; // pass while the host holds
inline constexpr uint32_t plate_card_wait_ms = 100;  // pass while the card is not started
inline constexpr int plate_warm_up_passes = 20;      // refresh passes before masks and alive bit
inline constexpr int heartbeat_stalls_max = 20;      // unchanged heartbeat checks tolerated

// Redundancy port.
inline constexpr int redundancy_tries_max = 11;      // writes of a main/standby command before giving up
inline constexpr uint32_t redundancy_retry_ms = 10;  // pause after a try the board did not follow
static_assert((redundancy_tries_max - 1) * redundancy_retry_ms == 100, "a refused switch blocks the host 100 ms");

// Configuration.
inline constexpr uint32_t offline_delay_default_ms = 2000;
inline constexpr int ini_line_bytes = 1024;      // one read of an INI line, terminator included
inline constexpr int ini_header_bytes = 200;     // "[section]", terminator included
inline constexpr int config_path_bytes = 4096;   // ConfigDirectory, and the INI path made from it

static_assert(write_request_bytes_max == 97 && read_reply_bytes_max == 93);
static_assert(write_request_bytes_max <= station_window_bytes);
static_assert(read_reply_bytes_max <= station_window_bytes);
static_assert(card_area_bytes <= image_half_bytes);
static_assert(input_block_registers_max == 4355);
static_assert(receive_buffer_bytes >= 1024, "never smaller than the classic 1024-byte buffer");

static_assert(plate_work_buffer_bytes == 272);
static_assert(plate_slave_area_bytes_max <= plate_work_buffer_bytes);

}  // namespace pb
