#include "tools/pbsim/reports/trace_events.h"

#include "tools/pbsim/reports/text.h"

namespace pbsim {

namespace {

constexpr int pid = 1;
constexpr int card_track = 1;
constexpr int host_track = 2;
constexpr int fault_track = 3;
constexpr int events_track = 4;
constexpr int station_track = 10;        // + station index: requests
constexpr int station_state_track = 40;  // + station index: states
constexpr int plate_state_track = 70;    // + plate-slave station index

class TraceWriter {
 public:
  void Name(int tid, const std::string& name, int order) {
    Add(Format("{\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"name\":\"thread_name\",\"args\":{\"name\":%s}}", pid, tid,
               JsonQuote(name).c_str()));
    Add(Format("{\"ph\":\"M\",\"pid\":%d,\"tid\":%d,\"name\":\"thread_sort_index\",\"args\":{\"sort_index\":%d}}", pid,
               tid, order));
  }
  void Span(int tid, const std::string& name, const char* category, uint32_t from_ms, uint32_t dur_ms,
            const std::string& args = "{}") {
    Add(Format("{\"ph\":\"X\",\"pid\":%d,\"tid\":%d,\"name\":%s,\"cat\":\"%s\",\"ts\":%llu,\"dur\":%llu,\"args\":%s}",
               pid, tid, JsonQuote(name).c_str(), category, Us(from_ms), Us(dur_ms), args.c_str()));
  }
  void Instant(int tid, const std::string& name, const char* category, uint32_t at_ms) {
    Add(Format("{\"ph\":\"i\",\"s\":\"t\",\"pid\":%d,\"tid\":%d,\"name\":%s,\"cat\":\"%s\",\"ts\":%llu}", pid, tid,
               JsonQuote(name).c_str(), category, Us(at_ms)));
  }
  void Counter(const std::string& name, uint32_t at_ms, long long value) {
    Add(Format("{\"ph\":\"C\",\"pid\":%d,\"name\":%s,\"ts\":%llu,\"args\":{\"value\":%lld}}", pid,
               JsonQuote(name).c_str(), Us(at_ms), value));
  }
  std::string Take() { return "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n" + out_ + "\n]}\n"; }

 private:
  static unsigned long long Us(uint32_t ms) { return static_cast<unsigned long long>(ms) * 1000; }
  void Add(const std::string& event) {
    if (!out_.empty()) out_ += ",\n";
    out_ += event;
  }
  std::string out_;
};

const char* FunctionName(uint8_t function) {
  switch (function) {
    case 3: return "read";
    case 16: return "write";
    case 6: return "command";
  }
  return "request";
}

// The track of an event by what it is about.
const char* Category(const std::string& kind) {
  if (kind == "host" || kind == "fault" || kind == "card") return kind.c_str();
  return "station";
}

void StateSpans(TraceWriter& w, int tid, const std::vector<StateSpan>& spans, uint32_t end_ms) {
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const uint32_t to = i + 1 < spans.size() ? spans[i + 1].from_ms : end_ms;
    if (to > spans[i].from_ms) w.Span(tid, spans[i].state, "state", spans[i].from_ms, to - spans[i].from_ms);
  }
}

}  // namespace

std::string TraceEvents(const RunRecord& run) {
  TraceWriter w;
  w.Name(card_track, "card", 0);
  w.Name(host_track, "host actions", 1);
  w.Name(fault_track, "faults", 2);
  w.Name(events_track, "events", 3);
  if (run.card_started_ms)
    w.Span(card_track, "card start-up", "card", 0, *run.card_started_ms);
  else
    w.Span(card_track, "card start-up (not finished)", "card", 0, run.end_ms);
  for (const auto& [t, cycles] : run.bus_cycles) w.Counter("card bus cycles", t, static_cast<long long>(cycles));
  for (const FaultWindow& f : run.faults) {
    if (f.from_ms >= run.end_ms) continue;
    const uint32_t to = std::min(f.to_ms, run.end_ms);
    w.Span(fault_track, f.what, "fault", f.from_ms, to - f.from_ms, Format("{\"line\":%d}", f.line));
  }
  for (const TimelineEvent& e : run.timeline) {
    const char* category = Category(e.kind);
    const int tid = e.kind == "host" ? host_track : e.kind == "fault" ? fault_track : events_track;
    w.Instant(tid, e.what, category, e.t_ms);
  }
  for (std::size_t i = 0; i < run.stations.size(); ++i) {
    const StationReport& s = run.stations[i];
    const int tid = station_track + static_cast<int>(i);
    w.Name(tid, "station " + std::to_string(s.start_port) + " requests", 10 + 2 * static_cast<int>(i));
    w.Name(station_state_track + static_cast<int>(i), "station " + std::to_string(s.start_port) + " state",
           11 + 2 * static_cast<int>(i));
    StateSpans(w, station_state_track + static_cast<int>(i), s.spans, run.end_ms);
    for (const CycleSample& c : s.cycles)
      w.Counter("station " + std::to_string(s.start_port) + " cycle ms", c.t_ms, c.cycle_ms);
  }
  if (run.requests_cut)
    w.Instant(events_track, Format("the trace holds the first %zu requests; later ones are not here", run.requests.size()),
              "trace", run.requests.empty() ? 0 : run.requests.back().t_ms);
  for (const RequestRecord& r : run.requests) {
    std::size_t index = 0;
    while (index < run.stations.size() && run.stations[index].start_port != r.station) ++index;
    const int tid = station_track + static_cast<int>(index);
    const std::string name = Format("%s 0x%04X x%u", FunctionName(r.function), r.first_register, r.registers);
    w.Span(tid, name, "request", r.t_ms, r.wait_ms,
           Format("{\"answered\":%s,\"wait_ms\":%u}", r.answered ? "true" : "false", r.wait_ms));
  }
  for (std::size_t k = 0; k < run.plate_stations.size(); ++k) {
    const PlateStationReport& p = run.plate_stations[k];
    const int tid = plate_state_track + static_cast<int>(k);
    w.Name(tid, "station " + std::to_string(p.station) + " (plate slaves)", 100 + static_cast<int>(k));
    StateSpans(w, tid, p.spans, run.end_ms);
  }
  for (const SampleSeries& series : run.samples)
    for (std::size_t n = 0; n < series.t_ms.size(); ++n)
      w.Counter(series.point.Text(), series.t_ms[n], static_cast<long long>(series.values[n]));
  return w.Take();
}

}  // namespace pbsim
