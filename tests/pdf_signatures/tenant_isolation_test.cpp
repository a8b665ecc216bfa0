// Two tenants in one database save the same signatures with the same request ids: each tenant's
// save is its own, and the list answers each tenant exactly what it answered alone.
#include <gtest/gtest.h>

#include "support/two_tenants.hpp"

namespace vx::pdf_signatures {
namespace {

test::Ids populate(test::TwoTenants& t) {
  test::Ids ids;
  int n = 0;
  for (const char* name : {"Paraphe commun", "Signature commune"}) {
    const std::string rid = "signature-commune-" + std::to_string(++n);
    Json saved = t.ok("cmd_pdf_signature_save",
                      {{"input",
                        {{"name", name},
                         {"dataUrl", n == 1 ? "data:image/png;base64,QUJD" : "data:image/png;base64,REVG"},
                         {"ratio", 2.0}}},
                       {"requestId", rid}});
    ids["signature" + std::to_string(n)] = saved.value("id", "");
  }
  return ids;
}

TEST(SignaturesTenantIsolation, TheListAnswersOnlyTheTenantsOwnSignatures) {
  test::expect_isolated(populate, {{"cmd_pdf_signatures_list"}}, {});
}

}  // namespace
}  // namespace vx::pdf_signatures
