/*
 * Turns a chaos plan into one run against the driver library and condenses the result to a line of
 * text. The same plan is written out twice, as the ini file and as a checked plant with its slave
 * layout, and the simulated hardware is built from the second form. Both forms follow the plan's
 * order list, so slave n means the same thing in each. Control then passes to the runner, which
 * starts, loops and fills the outcome. Setup problems end the run early, with no report or port
 * trace.
 */
#include "tools/pbsim/chaos/chaos_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "tools/pbsim/chaos/chaos_runner.h"
#include "tools/pbsim/driver/driver.h"
#include "tools/pbsim/hardware/hardware.h"
#include "tools/pbsim/plant/ini_layout.h"
#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

// Each entry of the order list picks its vector by the station flag, and its index counts within
// that vector only. Sections count from 1.
IniLayout PlannedLayout(const ChaosPlan& plan) {
  IniLayout layout;
  layout.slave_num = static_cast<int32_t>(plan.order.size());
  uint16_t input = 0, output = 0;
  for (size_t n = 0; n < plan.order.size(); ++n) {
    IniSlave slave;
    slave.section = static_cast<int>(n + 1);
    slave.station = plan.order[n].station;
    if (slave.station) {
      const ChaosStation& s = plan.stations[static_cast<size_t>(plan.order[n].index)];
      slave.cc_no = static_cast<uint8_t>(s.cc_no);
      slave.start_port = static_cast<uint8_t>(s.start_port);
    } else {
      const ChaosPlateSlave& s = plan.plate_slaves[static_cast<size_t>(plan.order[n].index)];
      slave.station_no = static_cast<uint16_t>(s.station_no);
      slave.plate_no = static_cast<uint16_t>(s.plate_no);
      slave.ai = static_cast<uint8_t>(s.ai);
      slave.di = static_cast<uint8_t>(s.di);
      slave.ao = static_cast<uint8_t>(s.ao);
      slave.do_ = static_cast<uint8_t>(s.do_);
      slave.read_area = static_cast<uint16_t>(s.read_area);
      slave.write_area = static_cast<uint16_t>(s.write_area);
    }
    // A slave starts where those before it end, so the sums grow only after the offsets are
    // stored. Two stations and then a plate slave get input offsets 0, 112 and 224.
    slave.input_offset = input;
    slave.output_offset = output;
    input = static_cast<uint16_t>(input + slave.InputBytes());
    output = static_cast<uint16_t>(output + slave.OutputBytes());
    layout.slaves.push_back(std::move(slave));
  }
  return layout;
}

}  // namespace

// The order of the steps matters: the hardware takes its clock from the loaded driver, and the
// runner needs both. The directory must exist, since only the file is created here.
ChaosOutcome RunChaosSeed(const ChaosPlan& plan, const ChaosOptions& options) {
  ChaosOutcome outcome;
  const std::filesystem::path ini_path = std::filesystem::path(options.directory) / "ProfibusDrv.ini";
  {
    // The inner scope closes the stream, so the text is out of its buffer before the driver is
    // loaded.
    std::ofstream ini(ini_path);
    ini << plan.Ini();
    if (!ini) {
      outcome.error = "cannot write " + ini_path.string();
      return outcome;
    }
  }
  // The plant in the form the simulated hardware is built from.
  auto* checked = new CheckedPlant;
  checked->plant.first_station = plan.first_station;
  checked->plant.last_station = plan.last_station;
  checked->plant.card.flags_dirty_at_power_on = plan.card.flags_dirty;
  checked->plant.card.resets_ignored = plan.card.resets_ignored;
  checked->plant.card.startups_ignored = plan.card.startups_ignored;
  checked->plant.card.bus_cycle_ms = plan.card.bus_cycle_ms;
  // Where each slave's bytes sit in the card's areas, as the tool's own
  // model of the load has it: in section order, 112 bytes each way for a
  // station, the areas for a plate slave. The hardware is wired by it, so a
  // driver that lays the areas out otherwise misses its slaves.
  checked->ini = PlannedLayout(plan);
  for (size_t n = 0; n < plan.order.size(); ++n) {
    SlaveMatch match;
    match.ini = checked->ini.slaves[n];
    if (plan.order[n].station) {
      const ChaosStation& s = plan.stations[static_cast<size_t>(plan.order[n].index)];
      PlantStation station;
      station.start_port = s.start_port;
      station.cc_no = s.cc_no;
      // The plant starts in the station's first layout, so a plan must give each station at least
      // one.
      station.identity = s.layouts.front().identity;
      station.present = s.present;
      for (const auto& p : s.layouts.front().plates) {
        PlantStationPlate plate;
        plate.plate_no = p.plate_no;
        plate.type = p.type;
        plate.status = p.status;
        plate.ai = p.ai_count;
        // The plan counts digital points in words of 16, the plant in single points: 2 words
        // become 32.
        plate.di = 16 * p.di_words;
        plate.ao = p.ao_count;
        plate.do_ = 16 * p.do_words;
        station.plates.push_back(plate);
      }
      // Taken before the push, the size is the index the new station is about to get.
      match.station = static_cast<int>(checked->plant.stations.size());
      checked->plant.stations.push_back(std::move(station));
    } else {
      const ChaosPlateSlave& s = plan.plate_slaves[static_cast<size_t>(plan.order[n].index)];
      PlantPlateSlave slave;
      slave.station = s.station_no;
      slave.plate = s.plate_no;
      slave.present = s.present;
      match.plate_slave = static_cast<int>(checked->plant.plate_slaves.size());
      checked->plant.plate_slaves.push_back(slave);
    }
    checked->slaves.push_back(match);
  }
  // The driver's threads never end: the library, the hardware and the runner
  // stay in place until the process exits.
  auto* driver = new Driver;
  if (!driver->Load(options.library, outcome.error)) return outcome;
  // Without virtual time the run can go ahead only on the real clock, which the caller has to ask
  // for.
  if (!driver->virtual_time && !options.real_time) {
    outcome.error = "the driver library " + options.library + " has no virtual time (a build for the board): run it with --real-time";
    return outcome;
  }
  auto* hardware = new Hardware(*checked, driver->PlatformTickCount, !options.trace_file.empty());
  for (const IniSlave& slave : checked->ini.slaves) hardware->Card().ExpectOutputArea(slave.output_offset, slave.OutputBytes());
  auto* runner = new chaos_run::ChaosRunner(plan, options, *driver, *hardware, outcome);
  if (!runner->Start()) return outcome;
  runner->Loop();
  if (options.report) outcome.report = runner->Report();
  // The trace is written even when invariants failed. An error it stores in the outcome makes
  // Passed() false.
  if (!options.trace_file.empty())
    WritePortTrace(hardware->Card(), "pbsim chaos port trace of the master card", options.trace_file, outcome.error);
  return outcome;
}

// An error outranks failures, and of several failures only the first recorded is shown.
std::string ChaosLine(uint64_t seed, const ChaosOutcome& outcome) {
  const auto s = static_cast<unsigned long long>(seed);
  if (!outcome.error.empty()) return Format("seed %llu: %s: run: %s", s, FormatMs(outcome.end_ms).c_str(), outcome.error.c_str());
  if (outcome.failures.empty()) return Format("seed %llu: passed, %s", s, FormatMs(outcome.end_ms).c_str());
  const ChaosFailure& f = outcome.failures.front();
  return Format("seed %llu: %s: %s: %s", s, FormatMs(f.t_ms).c_str(), f.invariant.c_str(), f.detail.c_str());
}

}  // namespace pbsim
