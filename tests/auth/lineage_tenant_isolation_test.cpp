// Two tenants in one database record the same lineage (the same document ids, which the client
// chooses): the list of each kind answers each tenant exactly what it answered alone.
#include <gtest/gtest.h>

#include "support/two_tenants.hpp"

namespace vx {
namespace {

test::Ids populate(test::TwoTenants& t) {
  t.ok("cmd_lineage_record",
       {{"kind", "scribo"}, {"documentId", "doc-commun-2"}, {"originId", "doc-commun-1"}, {"audience", "le conseil"}});
  t.ok("cmd_lineage_record", {{"kind", "celva"},
                              {"documentId", "classeur-commun-2"},
                              {"originId", "classeur-commun-1"},
                              {"audience", "la direction"}});
  return {};
}

TEST(LineageTenantIsolation, EveryKindListsOnlyTheTenantsOwnLineage) {
  test::expect_isolated(populate,
                        {{"cmd_lineage_list", {{"kind", "scribo"}}}, {"cmd_lineage_list", {{"kind", "celva"}}}}, {});
}

}  // namespace
}  // namespace vx
