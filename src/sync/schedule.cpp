/*
 * Works out when the next pass is due and why, from times the caller hands in; no clock is read
 * and no lock taken here. next_due turns the waiting requests into one time and due names the
 * reason. started then moves waiting changes into carried_, and succeeded or failed must follow,
 * since nothing is due while running_ stands.
 */
#include "sync/schedule.hpp"

#include <algorithm>

namespace vx::sync {

Schedule::Schedule(ScheduleConfig config, std::int64_t now) : config_(config), period_due_(now + config.period_ms) {}

void Schedule::changed(std::int64_t now) {
  // The first change stays put while the last one moves: with the defaults, a change every 4 s
  // keeps pushing the quiet time back, yet the pass comes due 60 s after the first.
  if (changed_since_ < 0) changed_since_ = now;
  last_change_ = now;
}

void Schedule::demand() { demanded_ = true; }

std::optional<std::int64_t> Schedule::next_due() const {
  if (running_) return std::nullopt;
  // Zero means already due; it is tested ahead of retry_at_, which is how a demand cuts a backoff
  // short.
  if (demanded_ || start_pending_) return 0;
  // After a failure nothing but a demand comes before the retry: what changes meanwhile waits.
  if (retry_at_) return retry_at_;
  std::int64_t at = period_due_;
  if (changed_since_ >= 0) {
    at = std::min(at, std::min(last_change_ + config_.debounce_ms, changed_since_ + config_.longest_delay_ms));
  }
  return at;
}

std::optional<Trigger> Schedule::due(std::int64_t now) const {
  const auto at = next_due();
  if (!at || now < *at) return std::nullopt;
  if (demanded_) return Trigger::demand;
  if (retry_at_) return Trigger::retry;
  if (start_pending_) return Trigger::start;
  // The period may fall due while a change is still in its quiet time, so the change's own
  // deadline is tested again before it is named as the reason.
  if (changed_since_ >= 0 &&
      now >= std::min(last_change_ + config_.debounce_ms, changed_since_ + config_.longest_delay_ms)) {
    return Trigger::change;
  }
  return Trigger::period;
}

void Schedule::started(std::int64_t now) {
  static_cast<void>(now);
  running_ = true;
  demanded_ = false;
  start_pending_ = false;
  // The pass carries what changed until now; later changes ask for another pass.
  if (changed_since_ >= 0) carried_ = true;
  changed_since_ = -1;
  last_change_ = -1;
}

void Schedule::succeeded(std::int64_t now) {
  running_ = false;
  carried_ = false;
  failures_ = 0;
  retry_at_.reset();
  period_due_ = now + config_.period_ms;
}

void Schedule::failed(std::int64_t now, TargetErrorKind why) {
  running_ = false;
  ++failures_;
  // What the failed pass carried waits for the next one.
  if (carried_ && changed_since_ < 0) {
    changed_since_ = now;
    // Backdated so that the quiet time already counts as over for these changes.
    last_change_ = now - config_.debounce_ms;
  }
  carried_ = false;
  const std::int64_t wait = why == TargetErrorKind::auth ? config_.longest_retry_ms : backoff_ms();
  retry_at_ = now + wait;
  period_due_ = std::max(period_due_, now + config_.period_ms);
}

std::int64_t Schedule::backoff_ms() const {
  std::int64_t wait = config_.first_retry_ms;
  // With the defaults the waits are 10, 20, 40 s and so on to 1280 s, then 1800 s. Stopping at the
  // ceiling also keeps the product from growing with the number of failures.
  for (int i = 1; i < failures_ && wait < config_.longest_retry_ms; ++i) wait *= 2;
  return std::min(wait, config_.longest_retry_ms);
}

std::string target_problem(TargetErrorKind why) {
  switch (why) {
    case TargetErrorKind::unreachable: return "Le serveur ou le dossier de synchronisation est injoignable.";
    case TargetErrorKind::auth: return "Le serveur a refusé l'identifiant ou le mot de passe.";
    case TargetErrorKind::refused: return "Le serveur ou le dossier a refusé l'opération.";
    case TargetErrorKind::full: return "Le serveur ou le disque de synchronisation est plein.";
    case TargetErrorKind::garbage: return "Le serveur a donné une réponse illisible ou suspecte.";
    case TargetErrorKind::too_large: return "Le serveur a envoyé plus que prévu.";
    case TargetErrorKind::timeout: return "Le serveur n'a pas répondu à temps.";
    case TargetErrorKind::not_found:
    case TargetErrorKind::exists: break;
  }
  return "La synchronisation a rencontré un fichier inattendu.";
}

std::string failure_message(TargetErrorKind why, std::int64_t wait_ms) {
  // Rounded up, so the wait is not announced as shorter than it is: 90 000 ms reads as 2 min.
  const std::int64_t minutes = (wait_ms + 59'999) / 60'000;
  const std::int64_t seconds = (wait_ms + 999) / 1000;
  const std::string when = wait_ms < 60'000 ? std::to_string(seconds) + " s" : std::to_string(minutes) + " min";
  return target_problem(why) +
         " Aucune donnée n'est perdue : les modifications attendent sur cet appareil. Nouvel essai dans " + when + ".";
}

}  // namespace vx::sync
