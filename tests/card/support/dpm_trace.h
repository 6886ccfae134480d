// Port traces of the card turned back into DPM transfers, and two small port
// devices for tests that need exact traces without the card's firmware.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "sim/master_card.h"
#include "sim/port_device.h"

namespace pb::test {

// One run of window accesses in one direction over consecutive DPM addresses.
struct Transfer {
  uint32_t tick;
  bool write;
  uint16_t address;  // of the first byte
  std::vector<uint8_t> bytes;
  bool operator==(const Transfer&) const = default;
};

// A page register write starts a new transfer unless it selects the next page
// right after column 15 and the run goes on at column 0 in the same
// direction and tick. Accesses of other ports are left out.
std::vector<Transfer> Transfers(const std::vector<sim::PortAccess>& accesses);

// Accesses of one port only.
std::vector<sim::PortAccess> OfPort(const std::vector<sim::PortAccess>& accesses, uint16_t port);

// The DPM as plain memory behind the page register and window, with no
// firmware: flag bytes change only when a test or the host writes them.
class PlainDpm : public sim::PortModel {
 public:
  explicit PlainDpm(sim::TickSource tick) : tick_(tick) {}
  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

  uint8_t dpm[sim::card_dpm_bytes] = {};
  std::vector<sim::PortAccess> accesses;

 private:
  sim::TickSource tick_;
  uint8_t page_ = 0;
};

// Passes every access to another model and tells a hook about each window
// read, with its DPM address, after the read.
class ProbePort : public sim::PortModel {
 public:
  using ReadHook = std::function<void(uint16_t address, uint8_t value)>;
  ProbePort(sim::PortModel& inner, ReadHook hook) : inner_(inner), hook_(std::move(hook)) {}
  uint8_t Read(uint16_t port) override;
  void Write(uint16_t port, uint8_t value) override;

 private:
  sim::PortModel& inner_;
  ReadHook hook_;
  uint8_t page_ = 0;
};

}  // namespace pb::test
