// What the host sees each cycle: the station list, the diagnostic headers
// and its status record, turned into the stations' states and events.
#include "tools/pbsim/host/runner.h"

#include <cstring>

#include "tools/pbsim/driver/host_status.h"
#include "tools/pbsim/driver/limits.h"
#include "tools/pbsim/host/causes.h"
#include "tools/pbsim/plant/station_numbers.h"

namespace pbsim::host_run {

HostStatusSnapshot Runner::Status() const {
  HostStatusSnapshot s;
  s.hold = LoadRelaxed(status_.hold);
  s.io_flags = LoadRelaxed(status_.io_flags);
  s.mask_a = LoadRelaxed(status_.online_mask_a);
  s.mask_b = LoadRelaxed(status_.online_mask_b);
  s.redundancy_mode = LoadRelaxed(status_.redundancy_mode);
  s.fault_flags = LoadRelaxed(status_.fault_flags);
  s.heartbeat = LoadRelaxed(status_.heartbeat);
  return s;
}

// What the host sees: the station list, the diagnostic headers, its status record.
void Runner::Sample(uint32_t t) {
  if (!card_running_) WatchCard(t);
  if (hw_.Card().Running() != card_running_) {
    card_running_ = !card_running_;
    if (card_running_ && !r_.card_started_ms) r_.card_started_ms = t;
    Event(t, card_running_ ? "card started" : "card stopped running",
          About("card", card_running_ ? "started" : "stopped"));
  }
  uint8_t info[1105] = {};
  const uint16_t length = d_.GetPlInfo(info);
  // Why a request cannot reach a station on the bus, or its reply the
  // driver: the same for every station of this cycle.
  Unreachable(obstacles_);
  std::size_t at = 1;
  for (StationTrack& track : stations_) {
    const int sp = track.start_port;
    bool offline = true;
    int identity = 0, plates = 0;
    if (at + 2 <= length) {
      if (info[at] == 0xFF && track.cc_no != 0xFF) {
        at += 2;
      } else if (at + 5 <= length) {
        offline = false;
        identity = info[at + 2] | info[at + 3] << 8;
        plates = info[at + 4];
        at += 5 + 2 * static_cast<std::size_t>(plates);
      }
    }
    // Only the diagnostic header's first bytes are read, and only when the
    // driver gave that many.
    uint8_t header[552];
    std::memset(header, 0, diagnostic_header_bytes);
    const uint16_t header_length = d_.SinglePlateRequest(static_cast<uint16_t>(sp), 0, header);
    const bool has_header =
        track.diagnostics && header_length == diagnostic_header_bytes && header[0] == diagnostic_header_type;
    const HostState state = offline         ? HostState::offline
                            : identity == 0 ? HostState::unconfigured
                                            : HostState::online;
    pb::sim::CcStationModel* model = track.model;
    const std::optional<uint64_t> sent = has_header ? std::optional(Requests(track, header)) : std::nullopt;
    std::vector<pb::sim::HeardRequest>& heard = heard_;
    if (model != nullptr) {
      model->TakeHeardRequests(heard);
      model->TakeRepliesOut(replies_);
    } else {
      heard.clear();
      replies_.clear();
    }
    if (options_.keep_requests && !heard.empty()) KeepRequests(track, sp, heard);
    if (model == nullptr) {
      track.watch.Requests(t, heard, replies_, sent, t0_, Obstacles{no_hardware, no_hardware, 0, no_reply});
    } else {
      obstacles_.no_reply = NoReply(sp);
      track.watch.Requests(t, heard, replies_, sent, t0_, obstacles_);
    }
    // The host sees the loss: the driver's ninth failure in a row.
    if (state == HostState::offline && track.state != HostState::offline) track.watch.Lost(t);
    track.watch.Settle(t);
    const bool loss_actions = track.watch.RepeatedLoss();
    if (track.watch.HasEvents() || loss_actions) {
      for (std::string& e : track.watch.TakeEvents()) {
        const bool again = e.find(" answers again") != std::string::npos;
        TimelineEvent about = About("station", again ? "answers_again" : "failing", sp);
        if (!again) about.cause = track.watch.LastCause();
        Event(t, std::move(e), about);
      }
    }
    track.identity = identity;
    track.plate_count = plates;
    if (state != track.state || loss_actions) Transition(track, state, identity, plates, t, loss_actions);
    track.watch.State(t, state, track.lost);
    if (has_header && state == HostState::online) {
      const std::size_t cycles_before = track.watch.Cycles().size();
      track.watch.Cycle(t, static_cast<uint16_t>(header[18] | header[19] << 8));
      const auto& cycles = track.watch.Cycles();
      if (cycles.size() != cycles_before) {
        StationReport& report = Report(track);
        for (std::size_t k = report.cycle_times_ms.size(); k < cycles.size(); ++k)
          report.cycle_times_ms.push_back(cycles[k].cycle_ms);
      }
    }
    // A command the station took came with a request it heard (unless its
    // record of heard requests was full).
    const bool command_heard =
        !heard.empty() && (heard.size() >= pb::sim::CcStationModel::heard_requests_max ||
                           std::any_of(heard.begin(), heard.end(), [](const pb::sim::HeardRequest& h) {
                             return h.function == pb::sim::function_station_command;
                           }));
    if (model != nullptr && command_heard && model->CommandCount() > track.commands_seen) {
      const auto commands = model->Commands();
      for (; track.commands_seen < commands.size(); ++track.commands_seen)
        Event(t,
              "station " + std::to_string(sp) +
                  " received a command: a=" + std::to_string(commands[track.commands_seen].param_a) +
                  " b=" + std::to_string(commands[track.commands_seen].param_b),
              About("station", "command_received", sp));
    }
  }
  WatchPlateInputs(t);
  const HostStatusSnapshot s = Status();
  Bit(t, s.io_flags & io_alive_bit, alive_, "I/O alive bit set", "I/O alive bit clear", "alive");
  FaultFlag(t, (s.fault_flags & station_fault_bit) != 0);
  for (std::size_t k = 0; k < plate_stations_.size(); ++k) {
    const int station = plate_stations_[k];
    const bool on = (s.mask_a >> (station - 1) & 1) != 0;
    if (on == plate_station_online_[k]) continue;
    plate_station_online_[k] = on;
    PlateStationReport& report = r_.plate_stations[k];
    report.state = on ? "online" : "offline";
    if (on && report.losses > report.recoveries) ++report.recoveries;
    if (!on && !report.spans.empty()) ++report.losses;
    if (report.spans.empty() || report.spans.back().from_ms != t)
      report.spans.push_back({t, report.state});
    else
      report.spans.back().state = report.state;
    std::string why;
    if (on && !report.present) why = " as the driver sees it; no hardware";
    if (!on && BusDownActive()) why = ": BusOffline (the bus is down)";
    TimelineEvent about = About("plate_station", report.state, station);
    if (!on && BusDownActive()) about.cause = "bus down";
    if (on && !report.present) about.cause = "no hardware";
    Event(t, "station " + std::to_string(station) + " (plate slaves) " + report.state + why, about);
  }
  const bool main = hw_.Board().IsMain();
  if (main != board_main_) {
    board_main_ = main;
    Event(t, std::string("board is ") + (main ? "main" : "standby"), About("board", main ? "main" : "standby"));
  }
  ScanWatchdogWrites(t);
  if (options_.keep_requests) {
    const uint64_t cycles = hw_.Card().Cycles();
    if ((r_.bus_cycles.empty() || r_.bus_cycles.back().second != cycles) && r_.bus_cycles.size() < trace_records_max)
      r_.bus_cycles.push_back({t, cycles});
  }
}

// Redundancy-port writes that no SwitchToXXXX of the host made: WatchDog344.
void Runner::ScanWatchdogWrites(uint32_t t) {
  if (hw_.Board().RedundancyWriteCount() == redundancy_writes_seen_) return;
  const auto writes = hw_.Board().RedundancyWrites();
  for (; redundancy_writes_seen_ < writes.size(); ++redundancy_writes_seen_) {
    const pb::sim::PortWrite& w = writes[redundancy_writes_seen_];
    if (watchdog_ms_.empty())
      Event(t, "watchdog: the driver writes " + Hex(w.value, 2) + " to the redundancy port (heartbeat stalled)",
            About("watchdog", "writes"));
    watchdog_ms_.push_back(w.tick - t0_);
  }
}

void Runner::Bit(uint32_t t, bool on, bool& was, const char* set_text, const char* clear_text, const char* kind) {
  if (on == was) return;
  was = on;
  Event(t, on ? set_text : clear_text, About(kind, on ? "set" : "clear"));
}

// A change of the station's state, or failures that repeated its loss actions.
void Runner::Transition(StationTrack& track, HostState state, int identity, int plates, uint32_t t, bool loss_actions) {
  const int sp = c_.slaves[static_cast<std::size_t>(track.slave)].ini.start_port;
  const std::string name = "station " + std::to_string(sp);
  if (state == track.state) {
    flag_causes_.push_back(name + "'s failed request " + std::to_string(track.watch.Failures()) + " in a row (" +
                           track.watch.LastCause() + ")");
    return;
  }
  const HostState before = track.state;
  track.state = state;
  StationReport& report = Report(track);
  if (state != HostState::unconfigured) report.note.clear();
  if (state == HostState::online && !report.present) {
    report.note = "online as the driver sees it; no hardware";
    TimelineEvent about = About("station", "online", sp);
    about.cause = "no hardware";
    Event(t, name + " online as the driver sees it; no hardware (present = false)", about);
  }
  if (state == HostState::online) {
    if (track.lost) {
      ++report.recoveries;
      Event(t, name + " recovered (identity " + Hex(identity, 4) + ")", About("station", "recovered", sp));
    } else if (track.ever_online) {
      Event(t, name + " configured again (identity " + Hex(identity, 4) + ")", About("station", "configured", sp));
    } else {
      Event(t,
            name + " configured (identity " + Hex(identity, 4) + ", " + std::to_string(plates) +
                (plates == 1 ? " plate)" : " plates)"),
            About("station", "configured", sp));
    }
    track.ever_online = true;
    track.lost = false;
  } else if (state == HostState::offline && track.ever_online) {
    if (!track.lost) {
      ++report.losses;
      const std::string why = std::to_string(track.watch.Failures()) + " failed requests in a row (" +
                              track.watch.LastCause() + ")";
      TimelineEvent about = About("station", "lost", sp);
      about.cause = track.watch.LastCause();
      Event(t, name + " lost: " + why, about);
      flag_causes_.push_back(name + "'s loss after " + why);
    }
    track.lost = true;
  } else if (state == HostState::offline && loss_actions) {
    flag_causes_.push_back(name + "'s failed request " + std::to_string(track.watch.Failures()) + " in a row (" +
                           track.watch.LastCause() + ")");
  } else if (state == HostState::unconfigured && before == HostState::online) {
    report.note = InvalidBlockWhy(sp);
    TimelineEvent about = About("station", "unconfigured", sp);
    about.cause = report.note;
    Event(t, name + " unconfigured: " + report.note, about);
    flag_causes_.push_back(name + "'s input block (" + report.note + ")");
  } else if (state == HostState::unconfigured) {
    pb::sim::CcStationModel* model = hw_.Station(track.slave);
    // The first, short read of a station's configuration leaves it here for a moment.
    const std::string why = model != nullptr ? ConfigurationRefusal(model->Identity(), model->Plates()) : "";
    report.note = why;
    TimelineEvent about = About("station", "stays_unconfigured", sp);
    about.cause = why;
    if (!why.empty()) Event(t, name + " stays unconfigured: " + report.note, about);
  }
}

// The fault flag, with the station whose loss or invalid block set it.
void Runner::FaultFlag(uint32_t t, bool on) {
  if (flag_event_ && !flag_causes_.empty()) {
    r_.timeline[*flag_event_].what += " by " + Join(flag_causes_);
    r_.timeline[*flag_event_].cause = Join(flag_causes_);
    flag_event_.reset();
  } else if (flag_event_ && t - flag_set_ms_ > flag_cause_wait_ms) {
    r_.timeline[*flag_event_].what += " (no station's loss or invalid block was seen)";
    flag_event_.reset();
  }
  if (on != fault_flag_) {
    fault_flag_ = on;
    if (!on) {
      Event(t, "fault flag clear", About("fault_flag", "clear"));
    } else {
      Event(t,
            "fault flag set (offset 33 bit 7): the output gate is closed, so every station's requests time out "
            "until the host clears it;",
            About("fault_flag", "set"));
      if (!flag_causes_.empty()) {
        r_.timeline.back().what += " set by " + Join(flag_causes_);
        r_.timeline.back().cause = Join(flag_causes_);
      } else {
        flag_event_ = r_.timeline.size() - 1;
        flag_set_ms_ = t;
      }
    }
  }
  flag_causes_.clear();
}

// A plate slave at plate 0 of the station's own number: the host's
// SinglePlateRequest reports it before the station's diagnostic header.
int Runner::HeaderPlateSlave(int start_port) const {
  for (std::size_t i = 0; i < c_.slaves.size(); ++i) {
    const IniSlave& s = c_.slaves[i].ini;
    if (!s.station && s.station_no == start_port && s.plate_no == 0) return static_cast<int>(i);
  }
  return -1;
}

// Why an input block that was read made the driver unconfigure the station.
std::string Runner::InvalidBlockWhy(int sp) const {
  if (const PlantFault* f = ActiveFault(FaultKind::bad_markers, sp))
    return "its input block markers are wrong (bad_markers fault, line " + std::to_string(f->line) + ")";
  return "its input block was not valid";
}

// Why no request of a station on the bus can reach it, or no reply the
// driver; empty when they can. The output gate stops requests; the card's
// input area not granted stops replies.
void Runner::Unreachable(Obstacles& why) const {
  why.requests.clear();
  why.replies.clear();
  for (std::size_t i = 0; i < c_.plant.faults.size(); ++i) {
    const PlantFault& f = c_.plant.faults[i];
    if (!fault_active_[i]) continue;
    if (f.kind == FaultKind::bus_down) {
      why.requests = why.replies = "the bus is down (fault, line " + std::to_string(f.line) + ")";
      why.replies_after_ms = f.from_ms;
      return;
    }
    if (f.kind == FaultKind::area_not_granted) {
      const std::string text = "the card does not grant its " + std::string(AreaText(f.area)) + " (fault, line " +
                               std::to_string(f.line) + ")";
      if (f.area != Area::input && why.requests.empty()) why.requests = text;
      if (f.area != Area::output && why.replies.empty()) {
        why.replies = text;
        why.replies_after_ms = fault_since_ms_[i];  // the card refuses from its next pass on
      }
    }
  }
  if (!why.requests.empty()) return;
  const HostStatusSnapshot s = Status();
  if ((s.fault_flags & station_fault_bit) != 0)
    why.requests = "the output gate is closed: the fault flag (offset 33 bit 7) is set";
  else if ((s.fault_flags & 0x20) != 0)
    why.requests = "the output gate is closed: offset 33 bit 5 is set";
  else if ((s.io_flags & outputs_allowed_bit) == 0)
    why.requests = "the output gate is closed: outputs are not allowed (offset 19 bit 4 clear)";
}

const std::string& Runner::NoReply(int sp) {
  const PlantFault* f = ActiveFault(FaultKind::silent, sp);
  if (f == nullptr) return no_reply;
  no_reply_ = "no reply: the station is silent (fault, line " + std::to_string(f->line) + ")";
  return no_reply_;
}

std::string Runner::Join(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& p : parts) text += (text.empty() ? "" : "; ") + p;
  return text;
}

void Runner::KeepRequests(StationTrack& track, int sp, const std::vector<pb::sim::HeardRequest>& heard) {
  for (const pb::sim::HeardRequest& h : heard) {
    RequestRecord record;
    record.station = sp;
    record.t_ms = h.tick - t0_;
    record.function = h.function;
    record.first_register = h.first_register;
    record.registers = h.registers;
    record.answered = h.answered && h.spoiled == pb::sim::ReplyFault::kNone;
    if (track.last_request) {
      RequestRecord& before = r_.requests[*track.last_request];
      before.wait_ms = std::min<uint32_t>(limits::reply_wait_ms, record.t_ms - before.t_ms);
    }
    if (r_.requests.size() >= trace_records_max) {
      r_.requests_cut = true;
      track.last_request.reset();
      continue;
    }
    track.last_request = r_.requests.size();
    r_.requests.push_back(record);
  }
}

// The block requests the driver counted since the last host cycle.
uint64_t Runner::Requests(StationTrack& track, const uint8_t* header) {
  const uint16_t requests = static_cast<uint16_t>(header[10] | header[11] << 8);
  StationReport& report = Report(track);
  uint64_t delta = requests;
  if (track.last_requests) delta = static_cast<uint16_t>(requests - *track.last_requests);
  report.requests += delta;
  track.last_requests = requests;
  return delta;
}

StationReport& Runner::Report(const StationTrack& track) {
  const std::size_t index = static_cast<std::size_t>(&track - stations_.data());
  return r_.stations[index];
}

}  // namespace pbsim::host_run
