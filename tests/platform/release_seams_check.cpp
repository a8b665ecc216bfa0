// Built from the platform's own source without the test seams, as a release build compiles it:
// the environment overrides that tests rely on must then have no effect.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/package_identity.hpp"

namespace vx::platform {
namespace {

#ifdef VALTRIX_TEST_SEAMS
#error "this check must be built without the test seams"
#endif

TEST(ReleaseBuild, IgnoresThePackageIdentityOverride) {
  ::setenv("VALTRIX_TEST_PACKAGE_ID", "Valtrix.Desktop_abc!App", 1);
  EXPECT_EQ(app_user_model_id(), std::nullopt);
}

}  // namespace
}  // namespace vx::platform
