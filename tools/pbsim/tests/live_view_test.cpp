// The live view fits the window, keeps its header, turns pages of points and
// marks values that changed.
#include "tools/pbsim/views/live_view.h"

#include <gtest/gtest.h>

#include <sstream>

namespace pbsim {
namespace {

// The frame's lines as shown: escape sequences removed.
std::vector<std::string> Shown(const std::string& frame) {
  std::string text;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == '\x1b') {
      std::size_t end = i + 1;
      while (end < frame.size() && !std::isalpha(static_cast<unsigned char>(frame[end]))) ++end;
      i = end;
      continue;
    }
    if (frame[i] != '\r') text += frame[i];
  }
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

LiveState State(int point_rows) {
  LiveState s;
  s.plant = "plant.toml";
  s.duration_ms = 60000;
  s.card_running = true;
  for (int sp : {1, 3, 5}) {
    LiveStation station;
    station.report.start_port = sp;
    station.report.cc_no = sp;
    station.report.state = "online";
    station.identity = 0x100 + sp;
    s.stations.push_back(station);
  }
  s.active_faults = {"station 1 silent (line 40) since 8.000 s"};
  TimelineEvent configured;
  configured.t_ms = 4640;
  configured.what = "station 1 configured (identity 0x0101, 1 plate)";
  s.last_events = {configured};
  for (int n = 0; n < point_rows; ++n) {
    PointRow row;
    row.plate = "1." + std::to_string(n);
    row.source = "station 1 plate_no " + std::to_string(n);
    row.kind = PointKind::ai;
    row.values = {static_cast<int64_t>(n), 2, 3, 4};
    row.results = {0, 0, 0, 0};
    s.points.push_back(row);
  }
  return s;
}

TEST(LiveView, FrameFitsTheWindowFromTheTopLeftWithoutScrolling) {
  LiveView view;
  const std::string frame = view.Render(State(40), {12, 50});
  EXPECT_EQ(frame.rfind("\x1b[H", 0), 0u);
  EXPECT_EQ(frame.substr(frame.size() - 3), "\x1b[J");
  EXPECT_EQ(frame.find("\n\x1b[J"), std::string::npos);  // the last line does not move the cursor down
  const auto lines = Shown(frame);
  ASSERT_EQ(lines.size(), 12u);
  for (const std::string& line : lines) EXPECT_LE(line.size(), 50u) << line;
  EXPECT_EQ(lines[0].rfind("pbsim  plant.toml", 0), 0u);
  EXPECT_EQ(lines[1].rfind("masks A", 0), 0u);
  EXPECT_NE(lines[2].find("station 1"), std::string::npos);
  EXPECT_NE(lines[4].find("station 5"), std::string::npos);
  EXPECT_EQ(lines[5].rfind("faults: station 1 silent", 0), 0u);
  EXPECT_NE(lines[6].find("station 1 configured"), std::string::npos);
  EXPECT_EQ(lines[7], "points (page 1 of 10)");
  EXPECT_EQ(lines[8].rfind("  1.0   ai 0 2 3 4", 0), 0u);
}

TEST(LiveView, PointsTurnAPageEveryThreeSecondsAndWrapAround) {
  LiveView view;
  LiveState s = State(10);  // 4 rows of points fit
  const struct {
    uint32_t t_ms;
    const char* title;
    const char* first;
  } cases[] = {{0, "points (page 1 of 3)", "  1.0 "},
               {2999, "points (page 1 of 3)", "  1.0 "},
               {3000, "points (page 2 of 3)", "  1.4 "},
               {6000, "points (page 3 of 3)", "  1.8 "},
               {9000, "points (page 1 of 3)", "  1.0 "}};
  for (const auto& c : cases) {
    s.t_ms = c.t_ms;
    const auto lines = Shown(view.Render(s, {12, 120}));
    ASSERT_GE(lines.size(), 9u);
    EXPECT_EQ(lines[7], c.title) << c.t_ms;
    EXPECT_EQ(lines[8].rfind(c.first, 0), 0u) << c.t_ms << ": " << lines[8];
  }
}

TEST(LiveView, ChangedValuesAreMarkedForTwoSeconds) {
  LiveView view;
  LiveState s = State(1);
  s.t_ms = 1000;
  EXPECT_EQ(view.Render(s, {24, 120}).find("\x1b[7m"), std::string::npos);  // the first sight is no change
  s.t_ms = 1250;
  s.points[0].values[2] = 99;
  const std::string changed = view.Render(s, {24, 120});
  EXPECT_NE(changed.find("0 2 \x1b[7m" "99\x1b[0m 4"), std::string::npos);
  s.t_ms = 3249;
  EXPECT_NE(view.Render(s, {24, 120}).find("\x1b[7m" "99"), std::string::npos);
  s.t_ms = 3250;
  EXPECT_EQ(view.Render(s, {24, 120}).find("\x1b[7m"), std::string::npos);
}

TEST(LiveView, CutLinesCloseTheirMarking) {
  LiveView view;
  LiveState s = State(1);
  s.points[0].values = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  s.points[0].results.assign(12, 0);
  view.Render(s, {24, 20});
  s.t_ms = 250;
  s.points[0].values[11] = 1000;  // beyond the 20 columns
  s.points[0].values[3] = 40;     // inside them
  s.points[0].values[4] = 5000;   // where the line is cut, as its marking begins
  const std::string frame = view.Render(s, {24, 20});
  const std::size_t lit = frame.find("\x1b[7m" "40");
  ASSERT_NE(lit, std::string::npos);
  EXPECT_EQ(frame.find("1000"), std::string::npos);
  // The marking of the cell that was cut off ends before its line does.
  const std::size_t last_lit = frame.rfind("\x1b[7m");
  const std::string rest = frame.substr(last_lit, frame.find('\n', last_lit) - last_lit);
  EXPECT_NE(rest.find("\x1b[0m"), std::string::npos) << rest;
}

TEST(LiveView, FailingStationShowsHowFarItIsFromBeingLost) {
  LiveView view;
  LiveState s = State(0);
  s.stations[1].failures = 4;
  s.stations[1].cause = "no reply";
  s.stations[2].report.state = "lost";
  s.stations[2].failures = 12;
  s.stations[2].cause = "no hardware";
  const auto lines = Shown(view.Render(s, {24, 200}));
  EXPECT_NE(lines[3].find("failing 4 of 9"), std::string::npos) << lines[3];
  EXPECT_NE(lines[3].find("(no reply)"), std::string::npos) << lines[3];
  EXPECT_NE(lines[4].find("12 failed tries"), std::string::npos) << lines[4];
  EXPECT_NE(lines[4].find("(no hardware)"), std::string::npos) << lines[4];
  // In a window of 80 columns the count stays whole; the cause may be cut.
  s.stations[1].cause = "no reply: the station is silent (fault, line 40)";
  s.stations[1].report.requests = 12345;
  s.stations[1].report.cycle_times_ms = {2020};
  const auto narrow = Shown(view.Render(s, {24, 80}));
  EXPECT_NE(narrow[3].find("failing 4 of 9"), std::string::npos) << narrow[3];
  EXPECT_NE(narrow[3].find("requests 12345"), std::string::npos) << narrow[3];
}

TEST(LiveView, RowsThePointsLeaveFreeShowMoreEvents) {
  LiveView view;
  LiveState s = State(5);
  s.last_events.clear();
  for (int n = 0; n < 60; ++n) {
    TimelineEvent e;
    e.t_ms = static_cast<uint32_t>(1000 * n);
    e.what = "event " + std::to_string(n);
    s.last_events.push_back(e);
  }
  // 200 x 50: six header rows, the points' title and five points leave 38 rows for events.
  auto tall = Shown(view.Render(s, {50, 200}));
  ASSERT_EQ(tall.size(), 50u);
  EXPECT_NE(tall[6].find("event 22"), std::string::npos) << tall[6];
  EXPECT_NE(tall[43].find("event 59"), std::string::npos) << tall[43];
  EXPECT_EQ(tall[44], "points");
  EXPECT_EQ(tall[49].rfind("  1.4 ", 0), 0u) << tall[49];
  // 80 x 24 with more points than rows: the last three events, then pages of points.
  s = State(40);
  for (int n = 0; n < 60; ++n) {
    TimelineEvent e;
    e.t_ms = static_cast<uint32_t>(1000 * n);
    e.what = "event " + std::to_string(n);
    s.last_events.push_back(e);
  }
  auto small = Shown(view.Render(s, {24, 80}));
  ASSERT_EQ(small.size(), 24u);
  EXPECT_NE(small[6].find("event 57"), std::string::npos) << small[6];
  EXPECT_NE(small[8].find("event 59"), std::string::npos) << small[8];
  EXPECT_EQ(small[9].rfind("points (page 1 of", 0), 0u) << small[9];
}

TEST(LiveView, StaleInputsAreDimmedWithTheirAge) {
  LiveView view;
  LiveState s = State(2);
  s.points[1].stale_ms = 2340;
  const std::string frame = view.Render(s, {24, 120});
  const auto lines = Shown(frame);
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[8].find("stale"), std::string::npos) << lines[8];
  EXPECT_NE(lines[9].find("1 2 3 4  stale 2.3 s"), std::string::npos) << lines[9];
  EXPECT_NE(frame.find("\x1b[2m1 2 3 4\x1b[0m  stale 2.3 s"), std::string::npos);
}

TEST(LiveView, DrawsOnTheAlternateScreen) {
  EXPECT_EQ(LiveView::Enter().rfind("\x1b[?1049h", 0), 0u);
  EXPECT_NE(LiveView::Leave().find("\x1b[?1049l"), std::string::npos);
}

}  // namespace
}  // namespace pbsim
