#pragma once
// The reminder loop: purge old fires once, then forever pause, scan, notify, emit. A scan finds
// the occurrences whose reminder minute has come for the tenant logged in at that moment,
// records them as fired in one transaction, and only then are they announced: each occurrence
// is announced once, across restarts, and a failed scan records nothing (the next pass retries).

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "dayra/records.hpp"
#include "dayra/reminders_handle.hpp"
#include "db/tenant.hpp"
#include "ipc/call.hpp"
#include "platform/notifier.hpp"

namespace vx::dayra {

inline constexpr std::chrono::milliseconds kReminderPause{60'000};
inline constexpr std::int64_t kFireRetentionMs = 2'592'000'000;  // 30 days
inline constexpr std::string_view kReminderEvent = "dayra:reminder:fired";

struct DueReminder {
  std::string event_id;
  std::string title;
  std::int64_t occurrence_starts_at = 0;
  std::int64_t reminder_minutes = 0;
  friend bool operator==(const DueReminder&, const DueReminder&) = default;
};

// "Rappel : maintenant", "Rappel : dans 1 minute", "… dans 5 minutes", "… dans 1 heure",
// "… dans 2 heures", "… dans 1 jour", "… dans 3 jours", from the time left.
std::string reminder_text(std::int64_t occurrence_starts_at, std::int64_t now);

// Without a session: nothing. Otherwise deletes the tenant's fires older than 30 days, except
// those of an occurrence still running at `now`. Returns the number purged, or an error text.
Expected<std::uint64_t, std::string> gc_old_reminder_fires(const TenantContextHolder& holder, std::int64_t now);

// Without a session: an empty list. Otherwise the occurrences due at `now`, each recorded as
// fired (all of them in one transaction), in the order they are to be announced.
Expected<std::vector<DueReminder>, std::string> scan_due_reminders(const TenantContextHolder& holder, std::int64_t now);

// The loop on the tenant holder of `states`: purge, then pause `pause`, scan, notify and emit,
// again and again, until stopped.
std::shared_ptr<RemindersHandle::Loop> start_reminder_loop(StateMap& states, std::shared_ptr<AppHandle> app,
                                                           platform::Notifier notify,
                                                           std::chrono::milliseconds pause = kReminderPause);

}  // namespace vx::dayra
