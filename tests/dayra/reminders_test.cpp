// The reminder scan with an injected now, the purge, the texts, and the loop with a stand-in
// notifier and interface.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/clock.hpp"
#include "calendar_fixture.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/reminders/reminders.hpp"

namespace vx::dayra::test {
namespace {

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

// A UTC instant in May 2024, in milliseconds: at(1, 9, 44, 30) is day 19,844 plus 35,070 seconds,
// which gives 1,714,556,670,000.
std::int64_t at(int d, int hh, int mm, int ss = 0) {
  return (days_from_civil(2024, 5, d) * 86'400 + hh * 3600 + mm * 60 + ss) * 1000;
}

TEST(ReminderText, TimeLeft) {
  struct Case {
    std::int64_t left;
    const char* text;
  };
  // The cases sit on both sides of the changes of unit, and units round down: 119,999 ms is still
  // 1 minute, 90 minutes is 1 hour, a day less 1 ms is 23 hours. Under a minute, or once the start
  // has passed, the text is "maintenant".
  const std::vector<Case> cases = {{-5 * kMin, "Rappel : maintenant"},
                                   {0, "Rappel : maintenant"},
                                   {59'999, "Rappel : maintenant"},
                                   {60'000, "Rappel : dans 1 minute"},
                                   {119'999, "Rappel : dans 1 minute"},
                                   {120'000, "Rappel : dans 2 minutes"},
                                   {15 * kMin + 30'000, "Rappel : dans 15 minutes"},
                                   {59 * kMin + 59'999, "Rappel : dans 59 minutes"},
                                   {60 * kMin, "Rappel : dans 1 heure"},
                                   {90 * kMin, "Rappel : dans 1 heure"},
                                   {120 * kMin, "Rappel : dans 2 heures"},
                                   {kDay - 1, "Rappel : dans 23 heures"},
                                   {kDay, "Rappel : dans 1 jour"},
                                   {2 * kDay, "Rappel : dans 2 jours"}};
  for (const auto& c : cases) EXPECT_EQ(reminder_text(1'000'000'000 + c.left, 1'000'000'000), c.text) << c.left;
}

class Reminders : public CalendarTest {
 protected:
  // A scan is more than a read: what it returns is recorded as fired and does not come back, so
  // the order of scans in a test matters. A failed scan adds a test failure before returning the
  // empty list, so it cannot pass for nothing due.
  std::vector<DueReminder> scan(std::int64_t now) {
    auto r = scan_due_reminders(*db().holder(), now);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : std::vector<DueReminder>{};
  }
  Event with_reminder(const std::string& title, std::int64_t starts, std::int64_t ends, std::int64_t minutes,
                      std::optional<std::string> rule = std::nullopt) {
    EventInput in = input(title, starts, ends);
    in.reminder_minutes = minutes;
    in.recurrence_rule = std::move(rule);
    return make(in);
  }
  std::int64_t fires() { return vx::test::count(conn(), "SELECT count(*) FROM dayra_reminder_fires"); }
};

TEST_F(Reminders, EachDueOccurrenceOnceAcrossRestarts) {
  Event e = with_reminder("Réunion", at(1, 10, 0), at(1, 11, 0), 15);
  // At 09:43:59 the start is 16 min 1 s away and nothing is due. At 09:44:30 it is 15 min 30 s
  // away and the reminder comes out, ahead of 09:45.
  EXPECT_TRUE(scan(at(1, 9, 43, 59)).empty());
  auto due = scan(at(1, 9, 44, 30));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0], (DueReminder{e.id, "Réunion", at(1, 10, 0), 15}));
  EXPECT_EQ(reminder_text(due[0].occurrence_starts_at, at(1, 9, 44, 30)), "Rappel : dans 15 minutes");
  EXPECT_TRUE(scan(at(1, 9, 44, 50)).empty());
  // A restart opens new connections on the same file: the fire row is still there.
  TenantContextHolder after_restart;
  ASSERT_TRUE(after_restart.install(db().context()));
  auto again = scan_due_reminders(after_restart, at(1, 9, 44, 40));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_EQ(fires(), 1);
}

TEST_F(Reminders, NothingWithoutALogin) {
  // The event and the instant are those of the test above, where the reminder is due; the holder
  // with no tenant installed makes the difference. Both calls succeed with nothing instead of
  // failing.
  with_reminder("Réunion", at(1, 10, 0), at(1, 11, 0), 15);
  TenantContextHolder nobody;
  auto r = scan_due_reminders(nobody, at(1, 9, 44, 30));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
  EXPECT_EQ(gc_old_reminder_fires(nobody, at(1, 9, 44, 30)).value(), 0u);
  EXPECT_EQ(fires(), 0);
}

TEST_F(Reminders, SeriesExclusionsZeroAndLongReminders) {
  Event weekly = with_reminder("Hebdo", at(1, 10, 0), at(1, 10, 30), 60, "FREQ=WEEKLY");
  ASSERT_TRUE(exclude_occurrence(conn(), weekly.id, at(8, 10, 0)));
  // Two days ahead, on a single event: the candidates reach the tenant's longest reminder.
  Event far = with_reminder("Loin", at(20, 12, 0), at(20, 13, 0), 2880);
  Event zero = with_reminder("Zéro", at(2, 8, 0), at(2, 8, 0), 0);

  EXPECT_EQ(scan(at(1, 9, 0, 30)).size(), 1u);   // first week
  EXPECT_TRUE(scan(at(8, 9, 0, 30)).empty());    // excluded
  auto third = scan(at(15, 9, 0, 30));
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].occurrence_starts_at, at(15, 10, 0));

  // 2,880 minutes are two days, so at 11:59:30 on 18 May the start is two days and 30 seconds
  // away.
  auto two_days = scan(at(18, 12, 0) - 30'000);
  ASSERT_EQ(two_days.size(), 1u);
  EXPECT_EQ(two_days[0].event_id, far.id);
  EXPECT_EQ(reminder_text(two_days[0].occurrence_starts_at, at(18, 12, 0) - 30'000), "Rappel : dans 2 jours");

  // The given time goes back from 18 May to 2 May. The scans made above for later dates do not
  // hide this occurrence.
  auto now = scan(at(2, 7, 59, 30));
  ASSERT_EQ(now.size(), 1u);
  EXPECT_EQ(now[0].event_id, zero.id);
  EXPECT_EQ(reminder_text(now[0].occurrence_starts_at, at(2, 7, 59, 30)), "Rappel : maintenant");
}

TEST_F(Reminders, MissedReminderComesOutLateDuringTheEvent) {
  Event meeting = with_reminder("Matinée", at(3, 10, 0), at(3, 11, 0), 5);
  // The reminder time was 09:55 and the meeting runs until 11:00, so it still comes out at 10:20.
  // The time left is then minus 20 minutes, hence "maintenant".
  auto due = scan(at(3, 10, 20));
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].event_id, meeting.id);
  EXPECT_EQ(reminder_text(due[0].occurrence_starts_at, at(3, 10, 20)), "Rappel : maintenant");
  EXPECT_TRUE(scan(at(3, 10, 21)).empty());
}

TEST_F(Reminders, AFailedScanRecordsNothingAndTheNextPassRetries) {
  with_reminder("Premier", at(4, 10, 0), at(4, 11, 0), 15);
  Event second = with_reminder("Second", at(4, 10, 0) + 1000, at(4, 11, 0), 15);
  // The trigger refuses the second event's row only. Finding no row afterwards shows that the
  // first one's does not survive either; if it did, that reminder would count as fired although
  // the failed scan never returned it.
  exec("CREATE TRIGGER refuse_second BEFORE INSERT ON dayra_reminder_fires WHEN NEW.event_id = '" + second.id +
       "' BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
  auto failed = scan_due_reminders(*db().holder(), at(4, 9, 44, 30));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "dayra_fired insert: disque plein");
  EXPECT_EQ(fires(), 0);
  exec("DROP TRIGGER refuse_second");
  EXPECT_EQ(scan(at(4, 9, 44, 40)).size(), 2u);
  EXPECT_EQ(fires(), 2);
}

TEST_F(Reminders, PurgeKeepsTheFiresOfRunningOccurrences) {
  Event holiday = with_reminder("Vacances", at(1, 0, 0), at(1, 0, 0) + 60 * kDay, 0);
  with_reminder("Court", at(1, 0, 0), at(1, 1, 0), 0);
  ASSERT_EQ(scan(at(1, 0, 0) - 30'000).size(), 2u);
  // Forty days on, the one-hour event is over and the 60-day one runs until 30 June, so one fire
  // goes. If the holiday's went too, the next scan would bring it out as a missed reminder.
  const std::int64_t later = at(1, 0, 0) + 40 * kDay;
  EXPECT_EQ(gc_old_reminder_fires(*db().holder(), later).value(), 1u);
  EXPECT_EQ(fires(), 1);
  // The holiday never reminds again while it runs.
  EXPECT_TRUE(scan(later).empty());
  // Once its event is deleted the fire has no occurrence to hold back, so the purge takes it at
  // the same instant at which it kept it before.
  ASSERT_TRUE(delete_event(conn(), holiday.id, EditScope::All));
  EXPECT_EQ(gc_old_reminder_fires(*db().holder(), later).value(), 1u);
}

// Stands in for the interface. The loop emits while the test waits, so mu guards events, and the
// test's notifier takes the same mutex for its notices.
struct Recorder : AppHandle {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> events;
  bool emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mu);
    events.emplace_back(std::string(name), payload);
    cv.notify_all();
    return true;
  }
};

TEST_F(Reminders, TheLoopNotifiesThenEmits) {
  const std::int64_t start = now_epoch_ms() + 15 * kMin + 30'000;
  Event e = with_reminder("Stand-up", start, start + kHour, 15);
  auto states = std::make_shared<StateMap>();
  states->manage(db().holder());
  auto app = std::make_shared<Recorder>();
  auto notices = std::make_shared<std::vector<std::pair<std::string, std::string>>>();
  // The captures are shared pointers held by value, so the list and the recorder stay alive for a
  // pass still running when the test body ends.
  auto notify = [notices, app](const std::string& title, const std::string& body) -> std::expected<void, std::string> {
    std::lock_guard lock(app->mu);
    notices->emplace_back(title, body);
    return {};
  };
  RemindersHandle handle;
  handle.hold(start_reminder_loop(*states, app, notify, std::chrono::milliseconds(50)));
  {
    std::unique_lock lock(app->mu);
    // Waiting for the event alone also checks the order: the notice must already be listed when
    // the first event is seen, and both are read under one hold of the mutex.
    ASSERT_TRUE(app->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !app->events.empty(); }));
    ASSERT_EQ(notices->size(), 1u);
    EXPECT_EQ((*notices)[0], (std::pair<std::string, std::string>{"Stand-up", "Rappel : dans 15 minutes"}));
    EXPECT_EQ(app->events[0].first, "dayra:reminder:fired");
    EXPECT_EQ(write_json(app->events[0].second),
              fmt::format(R"({{"event_id":"{}","occurrence_starts_at":{},"title":"Stand-up","reminder_minutes":15}})",
                          e.id, start));
  }
  // Later passes announce nothing more; a new loop stops the old one.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // The 200 ms above leave room for about four passes at 50 ms. The pause after this line is made
  // without the mutex, so a pass in progress can still finish its emit.
  handle.hold(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // a pass under way ends
  std::lock_guard lock(app->mu);
  EXPECT_EQ(app->events.size(), 1u);
}

}  // namespace
}  // namespace vx::dayra::test
