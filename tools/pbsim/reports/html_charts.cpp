#include "tools/pbsim/reports/html_charts.h"

#include <cmath>
#include <utility>
#include <vector>

namespace pbsim::html {

namespace {

constexpr uint32_t pass_gap_ms = 100;  // passes further apart than their cycle time and this are not adjacent
constexpr double log_axis_above = 10;  // the longest pass this many times the median: a logarithmic axis

// The points of a line, at most a few per pixel column: the first, the
// lowest, the highest and the last of each, so that a long run's page stays
// small and no spike is lost.
class Polyline {
 public:
  void Add(double x, double y) {
    const long column = static_cast<long>(x);
    if (!points_.empty() && column == column_) {
      Bucket& b = bucket_;
      if (y < b.low.second) b.low = {x, y};
      if (y > b.high.second) b.high = {x, y};
      b.last = {x, y};
      return;
    }
    Flush();
    column_ = column;
    bucket_ = Bucket{{x, y}, {x, y}, {x, y}, {x, y}};
    points_ += " ";
  }
  std::string Points() {
    Flush();
    return points_;
  }
  bool Empty() const { return points_.empty(); }

 private:
  struct Bucket {
    std::pair<double, double> first, low, high, last;
  };
  void Flush() {
    if (points_.empty() || flushed_column_ == column_) return;
    flushed_column_ = column_;
    const Bucket& b = bucket_;
    std::vector<std::pair<double, double>> order = {b.first};
    auto put = [&](const std::pair<double, double>& p) {
      if (p != order.back()) order.push_back(p);
    };
    if (b.low.first <= b.high.first) {
      put(b.low);
      put(b.high);
    } else {
      put(b.high);
      put(b.low);
    }
    put(b.last);
    for (const auto& [x, y] : order) points_ += Format("%.1f,%.1f ", x, y);
  }

  std::string points_;
  long column_ = 0;
  long flushed_column_ = -1;
  Bucket bucket_;
};

// None of the state colours (html_parts.h): a line is never taken for a band.
const char* SeriesColour(std::size_t i) {
  static const char* colours[] = {"#1f77b4", "#9467bd", "#8c564b", "#17becf",
                                  "#e377c2", "#393b79", "#7b4173", "#3182bd"};
  return colours[i % 8];
}

// Round values for an axis from lo to hi: 1, 2 or 5 times a power of ten apart.
std::vector<double> NiceTicks(double lo, double hi, int wanted) {
  std::vector<double> ticks;
  if (!(hi > lo)) return ticks;
  const double rough = (hi - lo) / wanted;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= rough) {
      step = m * power;
      break;
    }
  for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) ticks.push_back(v);
  return ticks;
}

// 1, 2 and 5 times the powers of ten from lo to hi.
std::vector<double> LogTicks(double lo, double hi) {
  std::vector<double> ticks;
  for (double power = std::pow(10.0, std::floor(std::log10(lo))); power <= hi; power *= 10)
    for (double m : {1.0, 2.0, 5.0})
      if (m * power >= lo && m * power <= hi) ticks.push_back(m * power);
  return ticks;
}

// A value axis from lo to hi, linear or logarithmic, labelled at the
// extremes and at round values between them.
struct ValueAxis {
  double lo, hi;
  int top, height;
  bool log = false;

  double Y(double v) const {
    if (log) {
      v = std::max(v, lo);
      return top + height - (std::log10(v) - std::log10(lo)) * height / (std::log10(hi) - std::log10(lo));
    }
    return top + height - (hi == lo ? height / 2.0 : (v - lo) * height / (hi - lo));
  }

  std::string Ticks() const {
    std::vector<double> values = {hi, lo};
    const double min_gap = 9;  // pixels between two labels
    for (double v : log ? LogTicks(lo, hi) : NiceTicks(lo, hi, 4))
      if (std::abs(Y(v) - Y(hi)) > min_gap && std::abs(Y(v) - Y(lo)) > min_gap) values.push_back(v);
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double y = Y(values[i]);
      if (i >= 2)
        out += Format("<line x1=\"%d\" y1=\"%.1f\" x2=\"%d\" y2=\"%.1f\" class=\"grid\"/>", label_width, y,
                      chart_width - 40, y);
      out += Format("<text x=\"%d\" y=\"%.1f\" class=\"tick value\">%g</text>", label_width - 8, y + 4, values[i]);
    }
    return out;
  }
};

// Spans of samples that share a mark (not read, stale), as shaded bands.
class Bands {
 public:
  Bands(const TimeAxis& axis, const char* css, int top, int height, const char* title)
      : axis_(axis), css_(css), top_(top), height_(height), title_(title) {}
  void Sample(bool on, uint32_t t) {
    if (on && !from_) from_ = t;
    if (!on && from_) Close(t);
  }
  std::string Take(uint32_t end) {
    if (from_) Close(end);
    return out_;
  }

 private:
  void Close(uint32_t to) {
    out_ += Format("<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" class=\"%s\"><title>%s from %s to %s</title>"
                   "</rect>",
                   axis_.X(*from_), top_, std::max(1.0, axis_.X(to) - axis_.X(*from_)), height_, css_, title_,
                   FormatMs(*from_).c_str(), FormatMs(to).c_str());
    from_.reset();
  }
  const TimeAxis& axis_;
  const char* css_;
  int top_, height_;
  const char* title_;
  std::optional<uint32_t> from_;
  std::string out_;
};

}  // namespace

std::string CycleChart(const RunRecord& run, const TimeAxis& axis) {
  std::vector<uint16_t> all;
  for (const StationReport& s : run.stations)
    for (const CycleSample& c : s.cycles) all.push_back(c.cycle_ms);
  double hi = 1, lo = 1;
  bool log = false;
  if (!all.empty()) {
    std::vector<uint16_t> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    const double median = std::max<double>(1, sorted[sorted.size() / 2]);
    hi = std::max<double>(1, sorted.back());
    log = hi > log_axis_above * median;
    // From the power of ten below the shortest pass, so that it sits above the axis.
    lo = log ? std::pow(10.0, std::floor(std::log10(std::max<double>(1, sorted.front())))) : 0;
  }
  const ValueAxis values{lo, hi, 10, 160, log};
  std::string lines, legend;
  for (std::size_t i = 0; i < run.stations.size(); ++i) {
    const StationReport& s = run.stations[i];
    // A line per run of passes that follow each other; a gap (a loss, a
    // hold) starts a new one.
    std::vector<Polyline> runs(1);
    for (std::size_t k = 0; k < s.cycles.size(); ++k) {
      const CycleSample& c = s.cycles[k];
      if (k > 0 && c.t_ms - s.cycles[k - 1].t_ms > c.cycle_ms + pass_gap_ms) runs.emplace_back();
      // The pass measured ran from cycle_ms before the sample up to it.
      const uint32_t began = c.t_ms > c.cycle_ms ? c.t_ms - c.cycle_ms : 0;
      runs.back().Add(axis.X(began), values.Y(c.cycle_ms));
      runs.back().Add(axis.X(c.t_ms), values.Y(c.cycle_ms));
    }
    for (Polyline& points : runs)
      if (!points.Empty())
        lines += Format("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\"><title>station %d</title></polyline>",
                        points.Points().c_str(), SeriesColour(i), s.start_port);
    legend += Format("<span class=\"key\" style=\"background:%s\"></span>station %d (%s) ", SeriesColour(i),
                     s.start_port, Counted(s.cycles.size(), "pass", "passes").c_str());
  }
  const int height = 200;
  return Format("<h2>Cycle time (ms) per pass%s</h2><p class=\"legend\">%s</p><svg class=\"part %s\" id=\"cycles\" "
                "width=\"%d\" height=\"%d\">%s%s%s</svg>",
                log ? ", logarithmic: the longest passes are more than ten times the usual" : "", legend.c_str(),
                log ? "log" : "linear", chart_width, height, axis.Ticks(height).c_str(), values.Ticks().c_str(),
                lines.c_str());
}

std::string TrendChart(const RunRecord& run, const TimeAxis& axis, const SampleSeries& series, std::size_t index) {
  const bool digital = series.point.kind == PointKind::di || series.point.kind == PointKind::do_;
  auto read = [&](std::size_t k) { return series.results.empty() || series.results[k] == 0; };
  double lo = 0, hi = 1;
  bool any = false;
  for (std::size_t k = 0; k < series.values.size(); ++k) {
    if (!read(k)) continue;
    const double v = static_cast<double>(series.values[k]);
    lo = any ? std::min(lo, v) : v;
    hi = any ? std::max(hi, v) : v;
    any = true;
  }
  for (const JudgedMark& m : run.marks)
    if (m.point == series.point && m.value) {
      lo = std::min<double>(lo, static_cast<double>(*m.value));
      hi = std::max<double>(hi, static_cast<double>(*m.value));
    }
  if (digital) lo = 0, hi = 1;
  if (hi == lo) hi = lo + 1;
  const ValueAxis values{lo, hi, 10, 100};
  // A line per stretch of samples read; a digital point holds its value to the next sample.
  std::vector<Polyline> runs(1);
  Bands not_read(axis, "notread", 10, 100, "not read (a result other than 0)");
  Bands stale(axis, "stale", 10, 100, "stale: not refreshed, still result 0");
  std::optional<double> last_y;
  const uint32_t gap_ms = 2 * std::max(series.every_ms, run.host_cycle_ms);
  for (std::size_t k = 0; k < series.values.size(); ++k) {
    const uint32_t t = series.t_ms[k];
    const double x = axis.X(t);
    const bool is_read = read(k);
    not_read.Sample(!is_read, t);
    stale.Sample(is_read && k < series.stale.size() && series.stale[k], t);
    const bool apart = k > 0 && t - series.t_ms[k - 1] > gap_ms;
    if (!is_read || apart) {
      if (!runs.back().Empty()) runs.emplace_back();
      last_y.reset();
      if (!is_read) continue;
    }
    const double y = values.Y(static_cast<double>(series.values[k]));
    if (digital && last_y) runs.back().Add(x, *last_y);
    runs.back().Add(x, y);
    last_y = y;
  }
  std::string lines;
  for (Polyline& r : runs)
    if (!r.Empty())
      lines += Format("<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" class=\"%s\"/>", r.Points().c_str(),
                      SeriesColour(index), digital ? "step" : "line");
  std::string marks;
  for (const JudgedMark& m : run.marks) {
    if (!(m.point == series.point)) continue;
    const char* css = m.held ? "held" : "failed";
    if (m.result) {
      // A result is no value on the axis: a band over the window it was judged in.
      const double from = axis.X(m.from_ms), to = std::max(axis.X(m.until_ms), from + 4);
      marks += Format("<rect x=\"%.1f\" y=\"112\" width=\"%.1f\" height=\"8\" class=\"result %s\"><title>expectation "
                      "(line %d) result %d %s, %s to %s</title></rect>",
                      from, to - from, css, m.line, *m.result, m.held ? "held" : "FAILED", FormatMs(m.from_ms).c_str(),
                      FormatMs(m.until_ms).c_str());
      continue;
    }
    const double y = m.value ? values.Y(static_cast<double>(*m.value)) : 10;
    marks += Format("<circle cx=\"%.1f\" cy=\"%.1f\" r=\"5\" class=\"%s\"><title>expectation (line %d) %s at %s%s</title>"
                    "</circle>",
                    axis.X(m.t_ms), y, css, m.line, m.held ? "held" : "FAILED", FormatMs(m.t_ms).c_str(),
                    m.value ? (": " + std::to_string(*m.value)).c_str() : "");
  }
  const int height = 140;
  const std::string what = series.point.IsInput() ? "as the host reads it" : "as the simulated plate has it";
  return Format("<h3>%s <small>%s%s</small></h3><svg class=\"part trend%s\" width=\"%d\" height=\"%d\">%s%s%s%s"
                "%s%s</svg>",
                series.point.Text().c_str(), what.c_str(), series.scenario ? ", named by the scenario" : "",
                digital ? " digital" : "", chart_width, height, axis.Ticks(height).c_str(),
                not_read.Take(run.end_ms).c_str(), stale.Take(run.end_ms).c_str(), values.Ticks().c_str(),
                lines.c_str(), marks.c_str());
}

}  // namespace pbsim::html
