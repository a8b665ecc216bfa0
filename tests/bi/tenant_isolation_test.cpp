// Two tenants in one database save the same dashboards (one kept, one deleted), with the same
// request ids: each tenant's create is its own, and the list and the get answer each tenant
// exactly what they answered alone, the other tenant's ids opening nothing.
#include <gtest/gtest.h>

#include "support/two_tenants.hpp"

namespace vx::bi {
namespace {

test::Ids populate(test::TwoTenants& t) {
  auto create = [&](const char* name, const char* request) {
    return t
        .ok("cmd_bi_create_dashboard",
            {{"input", {{"name", name}, {"definition_json", R"({"widgets":[]})"}}}, {"requestId", request}})
        .value("id", "");
  };
  test::Ids ids;
  ids["kept"] = create("Ventes communes", "tableau-commun-1");
  ids["gone"] = create("Brouillon commun", "tableau-commun-2");
  t.ok("cmd_bi_delete_dashboard", {{"id", ids["gone"]}});
  return ids;
}

TEST(DashboardsTenantIsolation, TheListAndTheGetAnswerOnlyTheTenantsOwnDashboards) {
  test::expect_isolated(populate,
                        {
                            {"cmd_bi_list_dashboards"},
                            {"cmd_bi_get_dashboard", {{"id", "{kept}"}}},
                            {"cmd_bi_get_dashboard", {{"id", "{gone}"}}},
                        },
                        {
                            {"cmd_bi_get_dashboard", {{"id", "{kept}"}}, nullptr},
                        });
}

}  // namespace
}  // namespace vx::bi
