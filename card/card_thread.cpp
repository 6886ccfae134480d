#include "card/card_thread.h"

#include <algorithm>

#include "card/card_startup.h"
#include "card/dual_port_memory.h"
#include "iodb/iodb.h"
#include "iodb/tables.h"
#include "platform/platform.h"

namespace pb {

namespace {

bool BusRunning() {
  uint8_t status = 0;
  DpmRead(bus_status_address, 1, &status);
  return (status & bus_running_bit) != 0;
}

// A direction that the bus is down for at the moment of its transfer is
// skipped; with supervision off the bus is never asked.
bool BusDownForExchange() { return Db().CheckOffLine != 0 && !BusRunning(); }

// Tries handshake_attempts_max times to have an area granted.
bool AreaGranted(void (*begin)(), int32_t (*ready)()) {
  for (int attempt = 0; attempt < handshake_attempts_max; ++attempt) {
    if (attempt > 0) platform::Sleep(handshake_pause_ms);
    begin();
    if (ready() == 1) return true;
  }
  return false;
}

// Bytes of a transfer at offset into a card area, cut at the area's end. The
// configuration load keeps every slave inside its area; this also holds for
// tables filled some other way.
uint16_t InCardArea(uint16_t offset, uint32_t length) {
  if (offset >= card_area_bytes) return 0;
  return static_cast<uint16_t>(std::min<uint32_t>(length, card_area_bytes - offset));
}

// A station's lengths are its own thread's fields: never more than its window.
uint16_t InStationWindow(uint16_t offset, uint16_t length) {
  return InCardArea(offset, std::min<uint32_t>(length, station_window_bytes));
}

// The same offset addresses the image half and the card area.
void ReadFromInputArea(uint16_t offset, uint16_t length) {
  if (length > 0) DpmRead(input_area_address + offset, length, InputImage() + offset);
}

// A plate slave's bytes go whole (iodb/process_image.cpp): its outputs as the
// plate thread last left them whole; its inputs read from the card first and
// then put into the image in one short step.
uint16_t InPlateSlaveArea(uint16_t offset, uint16_t area) {
  return InCardArea(offset, std::min<uint16_t>(area, plate_slave_area_bytes_max));
}
void WritePlateSlave(PlateSlave& slave) {
  const uint16_t length = InPlateSlaveArea(slave.OutputOffset, slave.WriteArea);
  if (length > 0) DpmWrite(output_area_address + slave.OutputOffset, length, TakePlateSlaveOutputs(slave, length));
}
void ReadPlateSlave(PlateSlave& slave) {
  const uint16_t length = InPlateSlaveArea(slave.InputOffset, slave.ReadArea);
  if (length == 0) return;
  uint8_t bytes[plate_slave_area_bytes_max];
  DpmRead(input_area_address + slave.InputOffset, length, bytes);
  PutPlateSlaveInputs(slave, bytes, length);
}

}  // namespace

void CardThread(void*) {
  uint32_t last_good_tick = 0;
  bool bus_was_down = false;
  StartCard();
  for (;;) {
    if (Db().CheckOffLine != 0) {
      UpdateStationMasks();
      if (!BusRunning()) {
        bus_was_down = true;
        // Unsigned difference: right across a wrap of the tick count.
        if (platform::TickCount() - last_good_tick > Db().OffLineDelay) Db().BusOffline.set(1);
        platform::Sleep(bus_down_pause_ms);
        continue;
      }
      if (bus_was_down) platform::Sleep(bus_settle_pause_ms);
      bus_was_down = false;
      Db().BusOffline.set(0);
      if (!BusRunning()) continue;  // running only for a moment: no exchange, no new good tick
      last_good_tick = platform::TickCount();
    }
    if (Db().ExchangeRequested.get() != 0) {
      if (OutputGateOpen()) ExchangeOutputs();
      ExchangeInputs();
    }
    platform::Sleep(card_pass_ms);
  }
}

void ExchangeOutputs() {
  if (!AreaGranted(BeginOutputHandshake, OutputReady)) return;  // bit 4 stays set until the next end step
  if (BusDownForExchange()) return;
  Iodb& db = Db();
  const int plate_slaves = UsedPlateSlaves(db);
  for (int i = 0; i < plate_slaves; ++i) WritePlateSlave(db.PlateSlaves[i]);
  const int stations = UsedCcStations(db);
  for (int i = 0; i < stations; ++i) {
    CcStation& station = db.CcStations[i];
    // The request as it stands now, new or not, and whole (iodb/process_image.cpp).
    uint16_t length = 0;
    const uint8_t* request = TakeStationRequest(station, length);
    length = InStationWindow(station.OutputOffset, length);
    if (length > 0) DpmWrite(output_area_address + station.OutputOffset, length, request);
  }
  EndOutputHandshake();
}

void ExchangeInputs() {
  if (!AreaGranted(BeginInputHandshake, InputReady)) return;
  if (BusDownForExchange()) return;
  Iodb& db = Db();
  const int plate_slaves = UsedPlateSlaves(db);
  for (int i = 0; i < plate_slaves; ++i) ReadPlateSlave(db.PlateSlaves[i]);
  const int stations = UsedCcStations(db);
  for (int i = 0; i < stations; ++i) {
    const CcStation& station = db.CcStations[i];
    if (station.InputOffset >= image_half_bytes) continue;  // no reply byte of its own to compare
    ReadFromInputArea(station.InputOffset, InStationWindow(station.InputOffset, station.ResponseLength.get()));
    // On every pass, read or not: the station link resets the event before
    // it waits, and a reply that is already there must wake it again.
    if (LoadRelaxed(InputImage()[station.InputOffset]) == station.Sequence.get())
      platform::SignalEvent(station.ResponseEvent);
  }
  EndInputHandshake();
}

}  // namespace pb
