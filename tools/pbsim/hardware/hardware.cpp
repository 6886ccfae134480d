/*
 * Builds the simulated hardware of a checked plant and carries the driver's port accesses to it.
 * An access enters through the callbacks of Device and ends at the card, directly for its port
 * range, or at the bus for other ports. Behind the card stand the models of the plate slaves and
 * stations, kept under the slave's index in the checked plant. SetInput and Output use that index
 * to reach the models' points from the plant's side, past the ports. WritePortTrace saves the
 * accesses the card recorded.
 */
#include "tools/pbsim/hardware/hardware.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace pbsim {

// Lays the plates out by the simulator's rule first and then puts the described offsets over the
// result. An offset given for one block moves that block alone; the others keep their laid-out
// places.
std::vector<pb::sim::CcPlate> StationPlates(const PlantStation& station) {
  std::vector<pb::sim::CcPlate> plates;
  for (const PlantStationPlate& p : station.plates) {
    pb::sim::CcPlate plate;
    plate.plate_no = static_cast<uint8_t>(p.plate_no);
    plate.type = static_cast<uint8_t>(p.type);
    plate.status = static_cast<uint8_t>(p.status);
    plate.ai_count = static_cast<uint8_t>(p.ai);
    // Digital points are counted in whole words of 16: 32 points give 2, and a remainder is
    // dropped.
    plate.di_words = static_cast<uint8_t>(p.di / 16);
    plate.ao_count = static_cast<uint8_t>(p.ao);
    plate.do_words = static_cast<uint8_t>(p.do_ / 16);
    plates.push_back(plate);
  }
  plates = pb::sim::LayOutPlates(std::move(plates));
  // Plates and descriptions are paired by index, so the layout has to keep their number and order.
  for (std::size_t j = 0; j < plates.size(); ++j) {
    const PlantStationPlate& p = station.plates[j];
    if (p.ai_offset) plates[j].ai_offset = static_cast<uint16_t>(*p.ai_offset);
    if (p.di_offset) plates[j].di_offset = static_cast<uint16_t>(*p.di_offset);
    if (p.ao_offset) plates[j].ao_offset = static_cast<uint16_t>(*p.ao_offset);
    if (p.do_offset) plates[j].do_offset = static_cast<uint16_t>(*p.do_offset);
  }
  return plates;
}

// The card's ports carry nearly every access: they go to the card directly,
// the board's through the bus. The card's common path without its lock is
// for a card made for one thread; a locked one takes every access locked.
PlatformPortDevice Hardware::Device() {
  if (!one_thread_)
    return PlatformPortDevice{this, [](void* self, uint16_t port) { return static_cast<Hardware*>(self)->Read(port); },
                              [](void* self, uint16_t port, uint8_t value) {
                                static_cast<Hardware*>(self)->Write(port, value);
                              }};
  return PlatformPortDevice{
      this,
      [](void* self, uint16_t port) -> uint8_t {
        auto* hw = static_cast<Hardware*>(self);
        // A negative answer means that the short path did not take the read, which then goes the
        // ordinary way. The int keeps that answer apart from the bytes 0 to 255.
        const int value = hw->card_->TryRead(port);
        if (value >= 0) return static_cast<uint8_t>(value);
        return hw->Read(port);
      },
      [](void* self, uint16_t port, uint8_t value) {
        auto* hw = static_cast<Hardware*>(self);
        if (!hw->card_->TryWrite(port, value)) hw->Write(port, value);
      }};
}

uint8_t Hardware::Read(uint16_t port) {
  // Both ends of the range belong to the card. The qualified name calls MasterCard's own Read
  // without virtual dispatch.
  if (port >= pb::sim::card_port_first && port <= pb::sim::card_port_last) return card_->MasterCard::Read(port);
  return bus_.Read(port);
}

void Hardware::Write(uint16_t port, uint8_t value) {
  if (port >= pb::sim::card_port_first && port <= pb::sim::card_port_last)
    card_->MasterCard::Write(port, value);
  else
    bus_.Write(port, value);
}

void PROFIBUSDRV_CALL Hardware::TickMoved(void* self, uint32_t tick) { static_cast<Hardware*>(self)->card_->TickMoved(tick); }

Hardware::~Hardware() {
  // Runs before the members are destroyed: a watch left in place would call TickMoved on a card
  // that is gone.
  if (watch_ticks_ != nullptr) watch_ticks_(nullptr, nullptr);
}

Hardware::Hardware(const CheckedPlant& c, pb::sim::TickSource tick, bool record_port_accesses, bool one_thread,
                   WatchTicks watch_ticks)
    : one_thread_(one_thread) {
  pb::sim::MasterCardOptions card;
  card.record_accesses = record_port_accesses;
  card.one_thread = one_thread;
  // WritePortTrace takes a record of this length as possibly cut short, so both have to use the
  // same limit.
  card.accesses_max = trace_accesses_max;
  if (c.plant.card.flags_dirty_at_power_on) {
    // Flags left over from an earlier run: the driver has to reset the card.
    card.power_on_host_flags = pb::sim::card_output_area_bit | pb::sim::card_input_area_bit;
    // Only the output bit is set on this side, so host and device flags disagree about the input
    // area at power-on.
    card.power_on_device_flags = pb::sim::card_output_area_bit;
  }
  card.resets_ignored = c.plant.card.resets_ignored;
  card.startups_ignored = c.plant.card.startups_ignored;
  card.bus_cycle_ms = c.plant.card.bus_cycle_ms;
  card_ = std::make_unique<pb::sim::MasterCard>(tick, card);

  pb::sim::BoardOptions board;
  board.starts_main = c.plant.board.starts_main;
  board.writes_to_follow = c.plant.board.writes_to_follow;
  board_ = std::make_unique<pb::sim::Board>(tick, board);

  bus_.MapCard(*card_);
  bus_.MapBoard(*board_);

  // Both lists get an entry for each slave, and at most one of the two is filled at an index. The
  // empty one tells SetInput and Output that no such model exists.
  plate_slaves_.resize(c.slaves.size());
  stations_.resize(c.slaves.size());
  for (std::size_t i = 0; i < c.slaves.size(); ++i) {
    const SlaveMatch& m = c.slaves[i];
    pb::sim::BusSlave* slave = nullptr;
    // A negative index means no match. A slave whose match is not present gets no model and is not
    // attached to the card, though its index stays taken.
    if (m.plate_slave >= 0 && c.plant.plate_slaves[static_cast<std::size_t>(m.plate_slave)].present) {
      pb::sim::PlateSlaveShape shape;
      shape.ai_num = m.ini.ai;
      shape.di_num = m.ini.di;
      shape.ao_num = m.ini.ao;
      shape.do_num = m.ini.do_;
      shape.read_area = m.ini.read_area;
      shape.write_area = m.ini.write_area;
      plate_slaves_[i] = std::make_unique<pb::sim::PlateSlaveModel>(shape, one_thread);
      slave = plate_slaves_[i].get();
    } else if (m.station >= 0 && c.plant.stations[static_cast<std::size_t>(m.station)].present) {
      const PlantStation& described = c.plant.stations[static_cast<std::size_t>(m.station)];
      stations_[i] = std::make_unique<pb::sim::CcStationModel>(
          tick, m.ini.cc_no, static_cast<uint16_t>(described.identity), StationPlates(described), one_thread);
      // Zero leaves the model's own latency in force.
      if (described.reply_latency_ms > 0) stations_[i]->SetReplyLatency(described.reply_latency_ms);
      slave = stations_[i].get();
    }
    if (slave != nullptr)
      card_->Attach(*slave, m.ini.input_offset, m.ini.InputBytes(), m.ini.output_offset, m.ini.OutputBytes());
  }
  // Comes last because the library may call a new watch at once, and TickMoved needs the card. The
  // function is remembered only here, so the destructor takes back just a watch that this object
  // set.
  if (one_thread && watch_ticks != nullptr) {
    watch_ticks_ = watch_ticks;
    watch_ticks(&Hardware::TickMoved, this);
  }
}

// A negative plate number addresses a plate slave, any other a plate of a station. Nothing happens
// for an absent model or an output kind. Analog values keep their low 16 bits, so 70000 arrives as
// 4464; a digital point is on for any value but 0.
void Hardware::SetInput(const PointTarget& target, PointKind kind, int index, int64_t value) {
  if (target.plate < 0) {
    pb::sim::PlateSlaveModel* slave = PlateSlave(target.slave);
    if (slave == nullptr) return;
    if (kind == PointKind::ai) slave->SetAnalogInput(index, static_cast<uint16_t>(value));
    if (kind == PointKind::di) slave->SetDigitalInput(index, value != 0);
    return;
  }
  pb::sim::CcStationModel* station = Station(target.slave);
  if (station == nullptr) return;
  if (kind == PointKind::ai) station->SetAnalogInput(target.plate, index, static_cast<uint16_t>(value));
  if (kind == PointKind::di) station->SetDigitalInput(target.plate, index, value != 0);
}

// An empty result means an absent model or an input kind, and so differs from an output that
// stands at 0. The tick is the point's own on a plate slave, but on a station it is asked for the
// whole plate, so points of one plate share it.
std::optional<OutputState> Hardware::Output(const PointTarget& target, PointKind kind, int index) const {
  if (target.plate < 0) {
    const pb::sim::PlateSlaveModel* slave = PlateSlave(target.slave);
    if (slave == nullptr) return std::nullopt;
    if (kind == PointKind::ao) return OutputState{slave->AnalogOutput(index), slave->AnalogOutputChangedTick(index)};
    if (kind == PointKind::do_)
      return OutputState{slave->DigitalOutput(index) ? 1 : 0, slave->DigitalOutputChangedTick(index)};
    return std::nullopt;
  }
  const pb::sim::CcStationModel* station = Station(target.slave);
  if (station == nullptr) return std::nullopt;
  if (kind == PointKind::ao)
    return OutputState{station->AnalogOutput(target.plate, index), station->OutputChangedTick(target.plate)};
  if (kind == PointKind::do_)
    return OutputState{station->DigitalOutput(target.plate, index) ? 1 : 0, station->OutputChangedTick(target.plate)};
  return std::nullopt;
}

bool WritePortTrace(pb::sim::MasterCard& card, const char* title, const std::string& file, std::string& error) {
  card.SetRecording(false);  // in real time the card thread goes on
  const std::vector<pb::sim::PortAccess> accesses = card.Accesses();
  std::FILE* out = std::fopen(file.c_str(), "wb");
  if (out == nullptr) {
    error = "cannot write the trace to " + file + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(out, "# %s: tick_ms port value R/W, %zu accesses\n", title, accesses.size());
  // A record that just fills the limit looks the same as one cut short, so it gets the notice too.
  if (accesses.size() >= trace_accesses_max)
    std::fprintf(out, "# the record holds at most %zu accesses; later ones are not here\n", trace_accesses_max);
  // A write of 10 to port 768 at tick 15 gives "15 0x300 0x0A W".
  for (const pb::sim::PortAccess& a : accesses)
    std::fprintf(out, "%u 0x%03X 0x%02X %c\n", a.tick, a.port, a.value, a.write ? 'W' : 'R');
  const bool flushed = std::fflush(out) == 0 && std::ferror(out) == 0;
  // Kept now because fclose may change errno before the message is made.
  const int write_error = errno;
  // fclose stands first so that the file is closed even after a failed flush; the other way round,
  // the short circuit would skip it.
  const bool written = std::fclose(out) == 0 && flushed;
  if (!written) error = "cannot write the trace to " + file + ": " + std::strerror(flushed ? errno : write_error);
  return written;
}

}  // namespace pbsim
