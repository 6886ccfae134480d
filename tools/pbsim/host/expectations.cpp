// The plant's expectations judged against what the host and the simulated
// plates show, and the output latencies.
#include "tools/pbsim/host/runner.h"

#include <cstring>

#include "tools/pbsim/driver/host_status.h"

namespace pbsim::host_run {

void Runner::Mark(const Expectation& e, uint32_t t, bool held) {
  if (e.subject != ExpectSubject::point) return;
  const uint32_t from = e.timing == ExpectTiming::at ? e.at_ms : e.timing == ExpectTiming::by ? e.after_ms : e.from_ms;
  const uint32_t until = e.timing == ExpectTiming::at ? e.at_ms : e.timing == ExpectTiming::by ? e.by_ms : e.until_ms;
  r_.marks.push_back({e.line, e.point, t, held, e.value, e.value ? std::nullopt : e.result, from, until});
}

// Only the output changes not yet seen on their plates are looked at.
void Runner::CheckLatencies() {
  std::size_t kept = 0;
  for (const UnseenLatency& unseen : unseen_latencies_) {
    LatencyRecord& record = r_.latencies[unseen.index];
    unseen_latencies_[kept++] = unseen;
    auto output = hw_.Output(unseen.target, record.point.kind, record.point.index);
    if (!output || !output->changed_tick) continue;
    const bool same = record.point.kind == PointKind::ao ? output->value == static_cast<uint16_t>(record.value)
                                                         : (output->value != 0) == (record.value != 0);
    const uint32_t changed = *output->changed_tick - t0_;
    if (same && changed >= record.set_ms) {
      record.seen_ms = changed;
      --kept;
    }
  }
  unseen_latencies_.resize(kept);
}

// Whether the expectation holds now, and what was seen.
bool Runner::Holds(const Expectation& e, uint32_t t, Seen& seen) {
  switch (e.subject) {
    case ExpectSubject::point: {
      int64_t value = 0;
      std::optional<int> result;
      if (e.point.kind == PointKind::ai) {
        uint16_t v = 0;
        result = d_.GetAiAD(e.point.Address(), &v);
        value = v;
      } else if (e.point.kind == PointKind::di) {
        int32_t v = 0;
        result = d_.GetDiAD(e.point.Address(), &v);
        value = v;
      } else {
        const auto& target = expect_targets_[static_cast<std::size_t>(&e - c_.plant.expectations.data())];
        const auto output = target ? OutputValue(*target, e.point.kind, e.point.index) : std::nullopt;
        if (!output) {
          seen.text = "no simulated plate has this output";
          return false;
        }
        value = *output;
        seen = Seen{Seen::Kind::output, "", value};
        return !e.value || value == *e.value;
      }
      seen = Seen{Seen::Kind::input, "", value, *result};
      if (e.result && *result != *e.result) return false;
      return !e.value || (*result == 0 && value == *e.value);
    }
    case ExpectSubject::station: {
      const std::ptrdiff_t index = expect_tracks_[static_cast<std::size_t>(&e - c_.plant.expectations.data())];
      const StationTrack* track = index >= 0 ? &stations_[static_cast<std::size_t>(index)] : nullptr;
      if (track == nullptr) {
        seen.text = "no such station";
        return false;
      }
      seen.text = track->lost ? "lost" : HostStateName(track->state);
      if (e.state == StationState::lost) return track->lost;
      return std::strcmp(HostStateName(track->state), StationStateName(e.state)) == 0;
    }
    case ExpectSubject::mask: {
      const HostStatusSnapshot s = Status();
      const bool a = (s.mask_a >> (e.station - 1) & 1) != 0, b = (s.mask_b >> (e.station - 1) & 1) != 0;
      seen = Seen{Seen::Kind::mask, "", a, b};
      return a == e.flag && b == e.flag;
    }
    case ExpectSubject::alive: {
      const bool on = (Status().io_flags & io_alive_bit) != 0;
      seen.text = on ? "set" : "clear";
      return on == e.flag;
    }
    case ExpectSubject::fault_flag: {
      const bool on = (Status().fault_flags & station_fault_bit) != 0;
      seen.text = on ? "set" : "clear";
      return on == e.flag;
    }
    case ExpectSubject::board: {
      const bool main = d_.CheckMain() == 1;
      seen.text = main ? "main" : "standby";
      return main == e.flag;
    }
    case ExpectSubject::watchdog: {
      const uint32_t from = WindowStart(e);
      // The writes are kept in time order.
      const auto count = std::upper_bound(watchdog_ms_.begin(), watchdog_ms_.end(), t) -
                         std::lower_bound(watchdog_ms_.begin(), watchdog_ms_.end(), from);
      seen = Seen{Seen::Kind::watchdog, "", count, from};
      return (count > 0) == e.flag;
    }
    case ExpectSubject::command: {
      pb::sim::CcStationModel* model = hw_.Station(c_.SlaveOfStation(e.station));
      if (model == nullptr) {
        seen.text = "the station is not on the bus";
        return false;
      }
      const uint32_t from = WindowStart(e);
      std::size_t matching = 0, in_window = 0;
      for (const auto& command : model->Commands()) {
        const uint32_t at = command.tick - t0_;
        if (at < from || at > t) continue;
        ++in_window;
        if (e.param_a && command.param_a != *e.param_a) continue;
        if (e.param_b && command.param_b != *e.param_b) continue;
        ++matching;
      }
      seen = Seen{Seen::Kind::command, "", static_cast<int64_t>(in_window), from, static_cast<int64_t>(matching)};
      return (matching > 0) == e.flag;
    }
  }
  return false;
}

void Runner::CheckExpectations(uint32_t t) {
  std::size_t kept = 0;
  for (const std::size_t i : pending_expectations_) {
    ExpectState& s = expect_[i];
    struct MarkWhenDone {
      Runner& runner;
      const ExpectState& state;
      const Expectation& e;
      uint32_t t;
      ~MarkWhenDone() {
        if (state.done) runner.Mark(e, t, state.held);
      }
    } mark_when_done{*this, s, c_.plant.expectations[i], t};
    const Expectation& e = c_.plant.expectations[i];
    Seen seen;
    switch (e.timing) {
      case ExpectTiming::at:
        if (t < e.at_ms) break;
        s.done = true;
        s.held = Holds(e, t, seen);
        s.detail = "at " + FormatMs(t) + ": " + seen.Text();
        break;
      case ExpectTiming::by:
        if (t < e.after_ms) break;
        if (t > e.by_ms) {
          s.done = true;
          s.detail = "not by " + FormatMs(e.by_ms) + "; last seen " + (s.last_seen ? s.last_seen->Text() : "");
          break;
        }
        if (Holds(e, t, seen)) {
          s.done = s.held = true;
          s.detail = "at " + FormatMs(t) + ": " + seen.Text();
        } else {
          s.last_seen = std::move(seen);
        }
        break;
      case ExpectTiming::during:
        if (t < e.from_ms) break;
        if (t <= e.until_ms && !Holds(e, t, seen)) {
          s.done = true;
          s.detail = "broken at " + FormatMs(t) + ": " + seen.Text();
        } else if (t >= e.until_ms) {
          s.done = s.held = true;
          s.detail = "held until " + FormatMs(e.until_ms);
        }
        break;
    }
    if (!s.done) pending_expectations_[kept++] = i;
  }
  pending_expectations_.resize(kept);
}

}  // namespace pbsim::host_run
