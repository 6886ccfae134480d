// Pieces of the visual report that its page (html_report.cpp) and its charts
// (html_charts.cpp) share: the page's measures, text made safe for HTML,
// and the run's time along the x axis.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "tools/pbsim/reports/text.h"

namespace pbsim::html {

inline constexpr int chart_width = 1000;  // the page fits a window 1040 pixels wide
inline constexpr int label_width = 190;
inline constexpr int row_height = 22;

inline std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The states' colours; the charts' lines use none of them.
inline const char* StateColour(const std::string& state) {
  if (state == "online") return "#3a9d4a";
  if (state == "failing") return "#f0a030";
  if (state == "configuring") return "#e8d44d";
  if (state == "lost") return "#d03c3c";
  return "#b8b8b8";  // offline
}

// Maps run time to the chart's x.
struct TimeAxis {
  uint32_t end_ms;
  double X(uint32_t t) const {
    const double span = end_ms == 0 ? 1.0 : end_ms;
    return label_width + (chart_width - label_width - 40) * std::min<double>(t, end_ms) / span;
  }
  std::string Ticks(int height) const {
    std::string out;
    const uint32_t steps[] = {100, 200, 500, 1000, 2000, 5000, 10000, 20000, 60000, 300000, 600000, 3600000};
    uint32_t step = steps[0];
    for (uint32_t s : steps)
      if (end_ms / s <= 12) {
        step = s;
        break;
      }
    for (uint32_t t = 0; t <= end_ms; t += step)
      out += Format("<line x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%d\" class=\"grid\"/>"
                    "<text x=\"%.1f\" y=\"%d\" class=\"tick axis\">%s</text>",
                    X(t), X(t), height - 14, X(t), height - 2, FormatMs(t).c_str());
    return out;
  }
};

inline std::string Label(int y, const std::string& text) {
  return Format("<text x=\"4\" y=\"%d\" class=\"label\">%s</text>", y + row_height - 10, Escape(text).c_str());
}

}  // namespace pbsim::html
