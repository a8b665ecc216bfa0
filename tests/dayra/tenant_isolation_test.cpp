// Two tenants in one database hold the same events (a timed one with a reminder, a weekly one with
// an exception, a deleted one): the calendar's every list, search and get answers each tenant
// exactly what it answered alone, and the other tenant's ids open nothing.
#include <gtest/gtest.h>

#include "support/two_tenants.hpp"

namespace vx::dayra {
namespace {

constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kStart = 1'767'225'600'000;  // 2026-01-01T00:00Z

test::Ids populate(test::TwoTenants& t) {
  int request = 0;
  auto create = [&](Json input) {
    // The same request ids on both sides: a replay must never answer the other tenant's event.
    const std::string rid = "evenement-commun-" + std::to_string(++request);
    return t.ok("cmd_dayra_create_event", {{"input", input}, {"requestId", rid}}).value("id", "");
  };
  test::Ids ids;
  ids["meeting"] = create({{"title", "Réunion commune"},
                           {"location", "Salle commune"},
                           {"starts_at", kStart + 9 * 3'600'000},
                           {"ends_at", kStart + 10 * 3'600'000},
                           {"reminder_minutes", 15}});
  ids["weekly"] = create({{"title", "Point commun"},
                          {"starts_at", kStart},
                          {"ends_at", kStart + 3'600'000},
                          {"recurrence_rule", "FREQ=WEEKLY;COUNT=4"}});
  t.ok("cmd_dayra_exclude_occurrence", {{"id", ids["weekly"]}, {"occurrenceStartsAt", kStart + 7 * kDay}});
  ids["gone"] = create({{"title", "Annulé commun"}, {"starts_at", kStart}, {"ends_at", kStart + 1}});
  t.ok("cmd_dayra_delete_event", {{"id", ids["gone"]}, {"scope", "all"}});
  return ids;
}

TEST(CalendarTenantIsolation, EveryListSearchAndGetAnswersOnlyTheTenantsOwnEvents) {
  const Json range = Json::array({kStart - kDay, kStart + 60 * kDay});
  test::expect_isolated(populate,
                        {
                            {"cmd_dayra_list_events", {{"range", range}}},
                            {"cmd_dayra_search", {{"query", "commun"}}},
                            {"cmd_dayra_get_event", {{"id", "{meeting}"}}},
                            {"cmd_dayra_get_event", {{"id", "{weekly}"}}},
                            {"cmd_dayra_get_event", {{"id", "{gone}"}}},
                            {"cmd_dayra_list_colors"},
                        },
                        {
                            {"cmd_dayra_get_event", {{"id", "{meeting}"}}, nullptr},
                            {"cmd_dayra_get_event", {{"id", "{weekly}"}}, nullptr},
                        });
}

}  // namespace
}  // namespace vx::dayra
