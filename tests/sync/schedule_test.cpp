// When sync runs: at start, after changes (debounced, never put off for ever), on a period, on
// demand; a failure waits longer each time, up to a ceiling, and loses nothing queued. Time is
// moved by hand.

#include "sync/schedule.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "sync/schedule_runner.hpp"

namespace vx::sync {
namespace {

constexpr ScheduleConfig kConfig{};  // 5 s quiet, 60 s at most, 15 min period, 10 s first retry, 30 min ceiling
constexpr std::int64_t kMin = 60'000;

TEST(Schedule, StartChangesPeriodAndDemand) {
  Schedule s(kConfig, 0);
  EXPECT_EQ(s.due(0), Trigger::start);
  s.started(0);
  EXPECT_FALSE(s.due(0));  // one pass at a time
  s.succeeded(2'000);
  EXPECT_EQ(s.next_due(), 2'000 + 15 * kMin);
  EXPECT_FALSE(s.due(2'000 + 15 * kMin - 1));
  EXPECT_EQ(s.due(2'000 + 15 * kMin), Trigger::period);

  // Changes: due 5 s after the last one.
  s.changed(10'000);
  s.changed(13'000);
  EXPECT_FALSE(s.due(17'999));
  EXPECT_EQ(s.due(18'000), Trigger::change);
  EXPECT_TRUE(s.changes_waiting());

  // A change made while a pass runs asks for another pass.
  s.started(18'000);
  s.changed(19'000);
  s.succeeded(20'000);
  EXPECT_TRUE(s.changes_waiting());
  EXPECT_EQ(s.next_due(), 24'000);
  s.started(24'000);
  s.succeeded(25'000);
  EXPECT_FALSE(s.changes_waiting());

  s.demand();
  EXPECT_EQ(s.due(25'001), Trigger::demand);
}

TEST(Schedule, ChangesWithoutPauseWaitAMinuteAtMost) {
  Schedule s(kConfig, 0);
  s.started(0);
  s.succeeded(0);
  std::int64_t ran_at = -1;
  for (std::int64_t t = 1'000; t < 3 * kMin && ran_at < 0; t += 1'000) {
    s.changed(t);  // a change every second
    if (s.due(t)) ran_at = t;
  }
  EXPECT_EQ(ran_at, 1'000 + kMin);
}

TEST(Schedule, FailuresBackOffUpToACeiling) {
  Schedule s(kConfig, 0);
  std::vector<std::int64_t> waits;
  std::int64_t now = 0;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(s.due(now)) << i;
    s.started(now);
    s.failed(now, TargetErrorKind::unreachable);
    waits.push_back(*s.next_due() - now);
    now = *s.next_due();
  }
  EXPECT_EQ(waits, (std::vector<std::int64_t>{10'000, 20'000, 40'000, 80'000, 160'000, 320'000, 640'000, 1'280'000,
                                              30 * kMin, 30 * kMin}));
  EXPECT_EQ(s.due(now), Trigger::retry);

  // A change during the wait does not cut it short; a demand does; success ends the backoff.
  s.started(now);
  s.failed(now, TargetErrorKind::timeout);
  s.changed(now + 1'000);
  EXPECT_FALSE(s.due(now + 10 * kMin));
  s.demand();
  EXPECT_EQ(s.due(now + 10 * kMin), Trigger::demand);
  s.started(now + 10 * kMin);
  s.succeeded(now + 10 * kMin);
  EXPECT_EQ(s.failures(), 0);
  EXPECT_FALSE(s.retry_at());

  // Refused credentials: trying again changes nothing until the user acts.
  s.demand();
  s.started(0);
  s.failed(0, TargetErrorKind::auth);
  EXPECT_EQ(s.next_due(), 30 * kMin);
}

TEST(Schedule, WhatAFailedPassCarriedStaysQueued) {
  Schedule s(kConfig, 0);
  s.started(0);
  s.succeeded(0);
  s.changed(1'000);
  s.started(6'000);
  s.failed(7'000, TargetErrorKind::full);
  EXPECT_TRUE(s.changes_waiting());
  EXPECT_EQ(s.due(17'000), Trigger::retry);
  s.started(17'000);
  s.succeeded(18'000);
  EXPECT_FALSE(s.changes_waiting());
}

TEST(FailureMessage, SaysWhatAndWhenAndThatNothingIsLost) {
  EXPECT_EQ(failure_message(TargetErrorKind::full, 10'000),
            "Le serveur ou le disque de synchronisation est plein. Aucune donnée n'est perdue : les modifications "
            "attendent sur cet appareil. Nouvel essai dans 10 s.");
  EXPECT_EQ(failure_message(TargetErrorKind::auth, 30 * kMin),
            "Le serveur a refusé l'identifiant ou le mot de passe. Aucune donnée n'est perdue : les modifications "
            "attendent sur cet appareil. Nouvel essai dans 30 min.");
}

TEST(ScheduleRunner, PassesFailRetryAndReport) {
  std::int64_t mono = 0;
  std::int64_t wall = 1'800'000'000'000;
  std::vector<TargetResult<void>> outcomes;
  outcomes.emplace_back(std::unexpected(TargetError{TargetErrorKind::garbage, "xml"}));
  outcomes.emplace_back();
  std::size_t runs = 0;
  ScheduleRunner* self = nullptr;
  std::optional<RunnerStatus> seen_inside;
  ScheduleRunner runner(
      kConfig,
      [&](const PassProgressFn& progress) -> TargetResult<void> {
        progress({3, 7, "Envoi des modifications"});
        seen_inside = self->status();
        return outcomes.at(runs++);
      },
      RunnerClock{[&] { return mono; }, [&] { return wall; }});
  self = &runner;

  EXPECT_TRUE(runner.run_due());  // at start
  ASSERT_TRUE(seen_inside);
  EXPECT_TRUE(seen_inside->running);
  EXPECT_EQ(seen_inside->progress.done, 3u);
  EXPECT_EQ(seen_inside->progress.step, "Envoi des modifications");
  RunnerStatus st = runner.status();
  EXPECT_FALSE(st.running);
  EXPECT_EQ(st.failure, TargetErrorKind::garbage);
  EXPECT_EQ(*st.message,
            "Le serveur a donné une réponse illisible ou suspecte. Aucune donnée n'est perdue : les modifications "
            "attendent sur cet appareil. Nouvel essai dans 10 s.");
  EXPECT_EQ(st.next_try_ms, wall + 10'000);
  EXPECT_FALSE(st.last_success_ms);

  runner.changed();
  mono = 9'999;
  EXPECT_FALSE(runner.run_due());
  EXPECT_TRUE(runner.status().changes_waiting);
  mono = 10'000;
  wall += 10'000;
  EXPECT_TRUE(runner.run_due());
  st = runner.status();
  EXPECT_EQ(st.last_success_ms, wall);
  EXPECT_FALSE(st.message);
  EXPECT_FALSE(st.changes_waiting);
  EXPECT_EQ(runs, 2u);
}

TEST(ScheduleRunner, WritesWaitingStartAPassAfterTheQuietTime) {
  std::int64_t mono = 0;
  std::int64_t pending = 0;
  int runs = 0;
  ScheduleRunner runner(
      kConfig,
      [&](const PassProgressFn&) -> TargetResult<void> {
        ++runs;
        return {};
      },
      RunnerClock{[&] { return mono; }, [&] { return mono; }}, [&] { return pending; });
  EXPECT_TRUE(runner.run_due());  // at start
  runner.poll();
  mono = 10'000;
  EXPECT_FALSE(runner.run_due());  // nothing written
  pending = 3;
  runner.poll();
  mono = 14'999;
  EXPECT_FALSE(runner.run_due());
  mono = 15'000;
  EXPECT_TRUE(runner.run_due());
  // Rows the pass could not carry, their count unchanged: no pass again until it moves.
  runner.poll();
  mono = 30'000;
  EXPECT_FALSE(runner.run_due());
  pending = 4;
  runner.poll();
  mono = 35'000;
  EXPECT_TRUE(runner.run_due());
  EXPECT_EQ(runs, 3);
}

}  // namespace
}  // namespace vx::sync
