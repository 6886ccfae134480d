// The card's start-up as its hardware sees it: each reset the driver makes
// and each start-up sequence it sends, with what the card does about them,
// until the card runs; and, when it never does, why.
#include "tools/pbsim/host/runner.h"

namespace pbsim::host_run {

void Runner::WatchCard(uint32_t t) {
  const pb::sim::MasterCard& card = hw_.Card();
  const PlantCard& plant = c_.plant.card;
  for (const int resets = card.Resets(); card_resets_seen_ < resets;) {
    ++card_resets_seen_;
    std::string what = "card reset by the driver (reset " + std::to_string(card_resets_seen_) +
                       "): its flag bytes were not clear";
    if (card_resets_seen_ == 1 && plant.flags_dirty_at_power_on) what += " at power-on (needs_reset)";
    if (card_resets_seen_ <= plant.resets_ignored)
      what += "; the card ignores this reset (resets_ignored = " + std::to_string(plant.resets_ignored) + ")";
    TimelineEvent about = About("card", "reset");
    about.cause = card_resets_seen_ <= plant.resets_ignored ? "reset ignored" : "flag bytes not clear";
    Event(t, std::move(what), about);
  }
  for (const int sequences = card.StartupsCompleted(); card_startups_seen_ < sequences;) {
    ++card_startups_seen_;
    if (card.Running()) break;  // "card started" says it
    TimelineEvent about = About("card", "startup_ignored");
    about.cause = "start-up ignored";
    Event(t,
          "card start-up sequence " + std::to_string(card_startups_seen_) +
              " sent; the card does not run (startups_ignored = " + std::to_string(plant.startups_ignored) +
              "): the driver starts it again",
          about);
  }
}

std::string Runner::CardNotStartedWhy() const {
  const pb::sim::MasterCard& card = hw_.Card();
  const PlantCard& plant = c_.plant.card;
  const int resets = card.Resets(), sequences = card.StartupsCompleted();
  if (resets > 0 && resets <= plant.resets_ignored)
    return "its flag bytes stayed set: it ignored all " + Counted(static_cast<std::size_t>(resets), "reset", "resets") +
           " the driver made (resets_ignored = " + std::to_string(plant.resets_ignored) + ")";
  if (sequences > 0)
    return "it ignored all " + Counted(static_cast<std::size_t>(sequences), "start-up sequence", "start-up sequences") +
           " the driver sent (startups_ignored = " + std::to_string(plant.startups_ignored) + ")";
  return "the run ended during its start-up (" +
         Counted(static_cast<std::size_t>(card.MessagesTaken()), "message", "messages") + " of the first sequence taken)";
}

}  // namespace pbsim::host_run
