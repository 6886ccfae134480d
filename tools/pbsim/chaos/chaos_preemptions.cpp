#include "tools/pbsim/chaos/chaos_preemptions.h"

#include <algorithm>

#include "tools/pbsim/reports/text.h"

namespace pbsim::chaos_run {

namespace {

// The library keeps this many of its last preemptions (PlatformLastSwitch).
constexpr uint32_t kept_by_library = 16;

}  // namespace

void Preemptions::Use(const Driver& driver, uint32_t delay_max_ms) {
  driver_ = &driver;
  polling_ = true;
  delay_max_ms_ = delay_max_ms;
  PlatformSwitch counts{};
  driver.PlatformLastSwitch(kept_by_library, &counts);
  switches_ = counts.switches;
  looked_at_ = driver.PlatformTickCount();
}

void Preemptions::Restart(uint32_t now, uint32_t delay_max_ms) {
  Update(now);
  earlier_ += switches_;
  switches_ = 0;
  delay_max_ms_ = delay_max_ms;
}

std::vector<Preemptions::Hold>& Preemptions::Of(int context) {
  const size_t index = static_cast<size_t>(context + 1);
  if (index >= contexts_.size()) contexts_.resize(index + 1);
  return contexts_[index];
}

// Holds come in the order they were made, so each list stays sorted; one
// that reaches into the last is merged with it.
void Preemptions::Add(std::vector<Hold>& holds, uint32_t from, uint32_t to) {
  if (!holds.empty() && from <= holds.back().to) {
    holds.back().to = std::max(holds.back().to, to);
    return;
  }
  const uint32_t before = holds.empty() ? 0 : holds.back().held_before + (holds.back().to - holds.back().from);
  holds.push_back({from, to, before});
}

void Preemptions::Update(uint32_t now) {
  if (!polling_) return;
  PlatformSwitch counts{};
  driver_->PlatformLastSwitch(kept_by_library, &counts);
  const uint32_t made = counts.switches - switches_;
  if (made == 0) {
    looked_at_ = now;
    return;
  }
  if (made > kept_by_library) Add(lost_, looked_at_, now + delay_max_ms_);
  for (uint32_t back = std::min(made, kept_by_library); back-- > 0;) {
    PlatformSwitch s{};
    if (driver_->PlatformLastSwitch(back, &s) == 0) continue;
    Add(Of(s.from), s.tick, s.tick + s.delay_ms);
    if (s.from != host_context && s.delay_ms > 0) Add(library_, s.tick, s.tick + s.delay_ms);
    recent_.push_back(s);
  }
  if (recent_.size() > 2 * kept_by_library)
    recent_.erase(recent_.begin(), recent_.end() - static_cast<long>(kept_by_library));
  switches_ = counts.switches;
  looked_at_ = now;
}

// Whole holds: a hold that reaches into the window delays what the context
// carries by all of its length, also the part before the window.
uint32_t Preemptions::Overlap(const std::vector<Hold>& holds, uint32_t from, uint32_t to) {
  if (holds.empty() || to < from) return 0;
  // The first hold that ends after from, and the end of those that begin before to.
  const auto first = std::upper_bound(holds.begin(), holds.end(), from, [](uint32_t t, const Hold& h) { return t < h.to; });
  const auto end = std::upper_bound(holds.begin(), holds.end(), to, [](uint32_t t, const Hold& h) { return t < h.from; });
  if (first >= end) return 0;
  const Hold& last = *(end - 1);
  return last.held_before + (last.to - last.from) - first->held_before;
}

uint32_t Preemptions::HeldMs(int context, uint32_t from, uint32_t to) const {
  const size_t index = static_cast<size_t>(context + 1);
  const uint32_t own = index < contexts_.size() ? Overlap(contexts_[index], from, to) : 0;
  return own + Overlap(lost_, from, to);
}

bool Preemptions::LibraryThreadHeld(uint32_t from, uint32_t to) const {
  // A hold of [a, b] covers a moment t with a <= t < b: at b the thread has run again.
  auto covers = [&](const std::vector<Hold>& holds) {
    const auto it = std::upper_bound(holds.begin(), holds.end(), from, [](uint32_t t, const Hold& h) { return t < h.to; });
    return it != holds.end() && it->from <= to;
  };
  return covers(library_) || covers(lost_);
}

namespace {

std::string SwitchText(const PlatformSwitch& s) {
  std::string text = Format("%s held %u ms at %s %s:%u", s.from_name, s.delay_ms, s.access, s.file, s.line);
  text += Format(" at %s", FormatMs(s.tick).c_str());
  if (s.to != s.from) text += Format(", %s ran", s.to_name);
  return text;
}

}  // namespace

std::string Preemptions::Describe(size_t count) const {
  std::string text;
  for (size_t n = 0; n < count && n < recent_.size(); ++n) {
    const PlatformSwitch& s = recent_[recent_.size() - 1 - n];
    text += Format("  #%u (point %u): ", s.number, s.point) + SwitchText(s) + "\n";
  }
  return text;
}

std::string Preemptions::Last() const {
  if (recent_.empty()) return "";
  return "last preemption: " + SwitchText(recent_.back());
}

}  // namespace pbsim::chaos_run

