/*
 * Runs the reminder loop and decides which reminders are due. A pass scans the open tenant's
 * events and tasks, records the due ones in one transaction, then shows a notification and emits
 * an application event for those it recorded. The timer for the next pass is armed at the end of
 * the current one, so passes do not overlap. The stop flag and the timer's cancel function are
 * shared between whoever stops the loop and the pass under way, hence the atomic and the mutex.
 */
#include "dayra/reminders/reminders.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "base/codec.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "dayra/store/events.hpp"
#include "dayra/store/listing.hpp"
#include "dayra/store/reminder_fires.hpp"
#include "dayra/store/settings.hpp"
#include "dayra/tasks/task_occurrences.hpp"
#include "db/write_scope.hpp"
#include "ipc/runtime.hpp"
#include "ipc/state_registry.hpp"
#include "platform/notifier.hpp"

namespace vx::dayra {

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kYear = 31'536'000'000;

// On overflow the sign of b tells the direction: a sum can pass the maximum only when b is
// positive.
std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// Overflow gives the maximum whatever the signs, so it suits non-negative factors; the scan skips
// negative reminder minutes before it multiplies.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_mul_overflow(a, b, &out)) return std::numeric_limits<std::int64_t>::max();
  return out;
}

std::string plural(std::int64_t n, std::string_view one, std::string_view many) {
  return n == 1 ? fmt::format("Rappel : dans 1 {}", one) : fmt::format("Rappel : dans {} {}", n, many);
}

// Must be owned by a shared_ptr before start() is called, because start() and schedule() use
// shared_from_this().
class ReminderLoop : public RemindersHandle::Loop, public std::enable_shared_from_this<ReminderLoop> {
 public:
  ReminderLoop(StateMap& states, std::shared_ptr<AppHandle> app, platform::Notifier notify,
               std::chrono::milliseconds pause)
      : holder_(states.get<TenantContextHolder>()), app_(std::move(app)), notify_(std::move(notify)), pause_(pause) {}

  void start() {
    // The loop starts before anyone logs in: with no session open the purge has nothing to do,
    // so it is not sent to the blocking pool (which would start its threads for nothing).
    if (holder_ && !holder_->is_active()) return schedule();
    // The task holds a strong reference, so the loop outlives its purge even if its owner lets go
    // meanwhile. The first timer is armed after the purge, whether or not that succeeded.
    Runtime::get().spawn([self = shared_from_this()] {
      self->purge();
      self->schedule();
    });
  }

  void stop() override {
    // The flag is set before the timer is cancelled. If schedule() has already passed its own
    // check and arms a timer after this, that timer still fires, but pass() sees the flag and
    // returns without arming another.
    stopped_ = true;
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      // Taken out under the lock and called after it is released, so the cancel function never
      // runs with mu_ held.
      cancel = std::move(cancel_);
    }
    if (cancel) cancel();
  }

 private:
  void purge() {
    if (stopped_) return;
    auto h = holder_;
    auto r = run_blocking_raw([&]() -> Expected<std::uint64_t, std::string> {
      if (!h) return std::unexpected(std::string("TenantContextHolder not managed"));
      return gc_old_reminder_fires(*h, now_epoch_ms());
    });
    // Two levels of failure: the outer result says whether the blocking job ran, the inner one
    // whether the purge itself worked. Either is logged and the loop goes on.
    if (!r) {
      spdlog::warn("DAYRA reminders GC failed at startup: task join: {}", r.error());
    } else if (!*r) {
      spdlog::warn("DAYRA reminders GC failed at startup: {}", r->error());
    } else if (**r > 0) {
      spdlog::info("DAYRA reminders GC: {} old fires purged", **r);
    }
  }

  void schedule() {
    if (stopped_) return;
    // A weak reference, so a waiting timer does not keep the loop alive: if the loop is gone when
    // it fires, nothing happens.
    std::weak_ptr<ReminderLoop> weak = shared_from_this();
    auto cancel = Runtime::get().spawn_after(pause_, [weak] {
      if (auto self = weak.lock()) self->pass();
    });
    std::lock_guard lock(mu_);
    cancel_ = std::move(cancel);
  }

  void pass() {
    if (stopped_) return;
    // Read once, so the scan, the recorded fire time and the text of the notices agree on the same
    // instant.
    const std::int64_t now = now_epoch_ms();
    auto h = holder_;
    auto r = run_blocking_raw([&]() -> Expected<std::vector<DueReminder>, std::string> {
      if (!h) return std::unexpected(std::string("TenantContextHolder not managed"));
      return scan_due_reminders(*h, now);
    });
    if (!r) {
      spdlog::warn("DAYRA reminders scan error: task join: {}", r.error());
    } else if (!*r) {
      spdlog::warn("DAYRA reminders scan error: {}", r->error());
    } else {
      for (const DueReminder& d : **r) announce(d, now);
    }
    // Reached after a failed scan too, which is what makes the next pass retry. The time between
    // two passes is the pause plus the length of the pass.
    schedule();
  }

  // The fire is already recorded here, so a failure is logged and not tried again. The
  // notification and the event are independent: one failing does not hold back the other.
  void announce(const DueReminder& d, std::int64_t now) {
    if (notify_) {
      if (auto shown = notify_(d.title, reminder_text(d.occurrence_starts_at, now)); !shown) {
        spdlog::warn("DAYRA reminder OS notif failed for {}: {}", d.event_id, shown.error());
      }
    }
    const ReminderFired payload{d.event_id, d.occurrence_starts_at, d.title, d.reminder_minutes};
    if (!app_ || !app_->emit(kReminderEvent, Encoder<ReminderFired>::encode(payload))) {
      spdlog::warn("DAYRA reminder emit failed: {}", app_ ? "event not delivered" : "no application handle");
    }
  }

  // Taken once from the managed states; which session it holds changes from pass to pass.
  std::shared_ptr<TenantContextHolder> holder_;
  std::shared_ptr<AppHandle> app_;
  platform::Notifier notify_;
  std::chrono::milliseconds pause_;
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::function<void()> cancel_;
};

std::chrono::milliseconds configured_pause() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_REMINDER_PAUSE_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    // The whole text must be a positive number: "250" gives 250 ms, while "250x", "0" and "-5"
    // fall back to the usual pause.
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kReminderPause;
}

// The calendar's reminder loop runs from start-up, in both runners; notices go through the
// desktop's notification service.
VX_STATES(dayra_reminders) {
  auto reminders = std::make_shared<RemindersHandle>();
  start.states.manage(reminders);
  reminders->hold(start_reminder_loop(start.states, start.app, platform::desktop_notifier(), configured_pause()));
}

}  // namespace

// Units are cut down, not rounded: 119 minutes left reads "dans 1 heure" and 47 hours "dans 1
// jour". A start already past gives a negative time left and reads "maintenant".
std::string reminder_text(std::int64_t starts, std::int64_t now) {
  const std::int64_t left = starts - now;
  if (left < kMinute) return "Rappel : maintenant";
  const std::int64_t n = left / kMinute;
  if (left < 2 * kMinute) return "Rappel : dans 1 minute";
  if (left < 60 * kMinute) return fmt::format("Rappel : dans {} minutes", n);
  if (left < 1440 * kMinute) return plural(n / 60, "heure", "heures");
  return plural(n / 1440, "jour", "jours");
}

Expected<std::uint64_t, std::string> gc_old_reminder_fires(const TenantContextHolder& holder, std::int64_t now) {
  auto ctx = holder.current();
  if (!ctx) return 0;
  auto conn = ctx->conn();
  if (!conn) return std::unexpected("conn: " + conn.error().message);
  auto n = purge_reminder_fires(*conn, now - kFireRetentionMs, now);
  if (!n) return std::unexpected("gc delete: " + n.error().message);
  return *n;
}

Expected<std::vector<DueReminder>, std::string> scan_due_reminders(const TenantContextHolder& holder,
                                                                   std::int64_t now) {
  auto ctx = holder.current();
  if (!ctx) return std::vector<DueReminder>{};
  auto conn = ctx->conn();
  if (!conn) return std::unexpected("conn: " + conn.error().message);
  // Floating events are read in the user's zone, whatever it became since the last scan.
  if (auto followed = follow_user_zone(*conn); !followed) {
    return std::unexpected("list_events_raw: " + store_error_display(followed.error()));
  }
  // Candidates reach as far ahead as the tenant's longest reminder, so a single event with a
  // reminder of several days is found too.
  auto longest = longest_reminder_minutes(*conn);
  if (!longest)
    return std::unexpected("list_events_raw: " + store_error_display(from_app<StoreError>(longest.error())));
  // A negative longest reminder counts as no reach. With a longest of 1440 minutes the range ends
  // one day and one minute from now; the extra minute covers the one-minute window that the loop
  // below opens at the far end of that reach.
  const std::int64_t reach = std::max<std::int64_t>(sat_mul(*longest, kMinute), 0);
  const EventRange range{now - kYear, sat_add(sat_add(now, reach), kMinute)};
  auto events = list_events_raw(*conn, range);
  if (!events) return std::unexpected("list_events_raw: " + store_error_display(events.error()));

  // The expansions first, outside the write: the transaction only checks and records the fires.
  // One step budget for the whole scan, a floor of it for each series: however many costly
  // series there are, a scan stays short, and none costs another its reminder.
  std::vector<DueReminder> candidates;
  SeriesBudgets budgets(kListingStepBudget,
                        static_cast<std::size_t>(std::count_if(events->begin(), events->end(), [](const Event& e) {
                          return e.recurrence_rule.has_value() && e.reminder_minutes && *e.reminder_minutes >= 0;
                        })));
  // A moved occurrence reminds as its own row; the start it stands in for does not.
  auto moved = overridden_starts(*conn);
  if (!moved) return std::unexpected("list_events_raw: " + store_error_display(moved.error()));
  std::size_t cut_by_budget = 0;
  for (const Event& e : *events) {
    if (!e.reminder_minutes || *e.reminder_minutes < 0) continue;
    const std::int64_t m = *e.reminder_minutes;
    // The window starts where an occurrence due right now would start: at 10:00 with a reminder of
    // 15 minutes it runs from 10:15 to 10:16. Saturated arithmetic keeps a huge reminder from
    // wrapping round into the past.
    const std::int64_t from = sat_add(now, sat_mul(m, kMinute));
    StepBudget budget = budgets.next();
    auto occ = occurrence_starts(e, from, sat_add(from, kMinute), &budget);
    if (!occ) {
      // An event whose rule cannot be expanded never reminds, and says so as the listing does.
      spdlog::warn("skipping event with invalid RRULE: {} event_id={} rrule={}", occ.error().message, e.id,
                   e.recurrence_rule.value_or(""));
      continue;
    }
    if (occ->cut_short && budget.spent()) ++cut_by_budget;
    // The end iterator stands for "no moved occurrence", both for a single event and for a series
    // without one, so the loop below needs just one test.
    const auto stand_ins = e.recurrence_rule ? moved->find(e.id) : moved->end();
    for (std::int64_t start : occ->starts) {
      if (stand_ins != moved->end() &&
          std::find(stand_ins->second.begin(), stand_ins->second.end(), start) != stand_ins->second.end()) {
        continue;
      }
      candidates.push_back(DueReminder{e.id, e.title, start, m});
    }
  }
  if (cut_by_budget > 0) {
    spdlog::warn("DAYRA reminders scan: the budget of {} steps is spent; {} series not looked at in this pass",
                 kListingStepBudget, cut_by_budget);
  }
  // Tasks remind before their due date, under ids of their own.
  auto tasks = due_task_reminders(*conn, now);
  if (!tasks) return std::unexpected("tasks: " + store_error_display(tasks.error()));
  for (DueReminder& t : *tasks) candidates.push_back(std::move(t));
  // With no candidate the scan ends here and opens no write transaction.
  if (candidates.empty()) return candidates;

  auto scope = db::WriteScope::open(conn->connection());
  if (!scope) return std::unexpected("dayra_fired insert: " + scope.error().message);
  std::vector<DueReminder> due;
  for (DueReminder& d : candidates) {
    // The check and the insert share one transaction, so a candidate listed twice with the same id
    // and start is found recorded the second time and is announced once.
    auto fired = reminder_fired(*conn, d.event_id, d.occurrence_starts_at);
    if (!fired) return std::unexpected("is_fired: " + fired.error().message);
    if (*fired) continue;
    auto ins = record_reminder_fire(*conn, d.event_id, d.occurrence_starts_at, now);
    if (!ins) return std::unexpected("dayra_fired insert: " + ins.error().message);
    // Moved last, since the check and the insert above still read the id and the start from d.
    due.push_back(std::move(d));
  }
  if (auto c = scope->commit(); !c) return std::unexpected("dayra_fired insert: " + c.error().message);
  return due;
}

std::shared_ptr<RemindersHandle::Loop> start_reminder_loop(StateMap& states, std::shared_ptr<AppHandle> app,
                                                           platform::Notifier notify, std::chrono::milliseconds pause) {
  // The shared_ptr must exist before start() runs; called from the constructor, shared_from_this()
  // would throw.
  auto loop = std::make_shared<ReminderLoop>(states, std::move(app), std::move(notify), pause);
  loop->start();
  return loop;
}

}  // namespace vx::dayra
