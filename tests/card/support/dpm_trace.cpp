/*
 * Works out DPM addresses from port accesses, which carry just a column; the page comes from the
 * last write to the page register. Transfers does this afterwards over a recorded log, PlainDpm
 * and ProbePort while accesses happen. Each keeps its own page, starting at 0, so a log must begin
 * before the first page change to give true addresses.
 */
#include "card/support/dpm_trace.h"

namespace pb::test {

namespace {

// Gives -1 for odd ports and ports outside the window; 0x226 gives 3 and 0x227 gives -1.
int WindowColumn(uint16_t port) {
  if (port < sim::card_window_port || port > sim::card_window_last_port) return -1;
  if ((port - sim::card_window_port) % 2 != 0) return -1;
  return (port - sim::card_window_port) / 2;
}

uint16_t Address(uint8_t page, int column) { return static_cast<uint16_t>(page * 16 + column); }

}  // namespace

std::vector<Transfer> Transfers(const std::vector<sim::PortAccess>& accesses) {
  std::vector<Transfer> transfers;
  uint8_t page = 0;
  bool page_written = false;  // since the last window access
  int last_column = -1;
  for (const sim::PortAccess& a : accesses) {
    if (a.write && a.port == sim::card_page_register_port) {
      page_written = true;
      // The cast lets page 0xFF be followed by page 0.
      const bool next_page = a.value == static_cast<uint8_t>(page + 1) && last_column == 15;
      page = a.value;
      if (!next_page) last_column = -1;  // no run goes on across this write
      continue;
    }
    const int column = WindowColumn(a.port);
    if (column < 0) continue;
    const uint16_t address = Address(page, column);
    bool goes_on = !transfers.empty() && last_column >= 0;
    if (goes_on) {
      const Transfer& t = transfers.back();
      // The address is checked besides the column: after column 15 of page 1, writing pages 2 and
      // 3 passes the next-page test twice, but the run expects 0x20 and finds 0x30, so a new
      // transfer starts.
      goes_on = t.write == a.write && t.tick == a.tick &&
                address == static_cast<uint16_t>((t.address + t.bytes.size()) % sim::card_dpm_bytes) &&
                (page_written ? column == 0 : column == last_column + 1);
    }
    if (goes_on) {
      transfers.back().bytes.push_back(a.value);
    } else {
      transfers.push_back(Transfer{a.tick, a.write, address, {a.value}});
    }
    page_written = false;
    last_column = column;
  }
  return transfers;
}

std::vector<sim::PortAccess> OfPort(const std::vector<sim::PortAccess>& accesses, uint16_t port) {
  std::vector<sim::PortAccess> of_port;
  for (const sim::PortAccess& a : accesses)
    if (a.port == port) of_port.push_back(a);
  return of_port;
}

uint8_t PlainDpm::Read(uint16_t port) {
  const int column = WindowColumn(port);
  const uint8_t value = column < 0 ? sim::card_unused_port_value : dpm[Address(page_, column)];
  accesses.push_back(sim::PortAccess{tick_(), port, value, false});
  return value;
}

void PlainDpm::Write(uint16_t port, uint8_t value) {
  accesses.push_back(sim::PortAccess{tick_(), port, value, true});
  if (port == sim::card_page_register_port) page_ = value;
  const int column = WindowColumn(port);
  if (column >= 0) dpm[Address(page_, column)] = value;
}

uint8_t ProbePort::Read(uint16_t port) {
  const uint8_t value = inner_.Read(port);
  const int column = WindowColumn(port);
  if (column >= 0) hook_(Address(page_, column), value);
  return value;
}

void ProbePort::Write(uint16_t port, uint8_t value) {
  // Noted here as well, since the inner model's page cannot be seen from outside.
  if (port == sim::card_page_register_port) page_ = value;
  inner_.Write(port, value);
}

}  // namespace pb::test
