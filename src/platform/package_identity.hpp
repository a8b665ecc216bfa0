#pragma once
// The Store package identity of the running process.
//
// A Linux build never runs from a Store package, so the answer is always "none" in production.
// Tests flip it two ways: in-process with set_package_identity_for_tests(), and for a spawned
// executable with the environment variable VALTRIX_TEST_PACKAGE_ID, honoured only in builds made
// with test seams (VALTRIX_TEST_SEAMS).

#include <optional>
#include <string>

namespace vx::platform {

// The application user model id of the process, or none. Asks anew each time; never fails.
std::optional<std::string> app_user_model_id();

// Overrides the answer for this process (tests). nullopt in `id` means "no package"; reset with
// clear_package_identity_for_tests().
void set_package_identity_for_tests(std::optional<std::string> id);
void clear_package_identity_for_tests();

}  // namespace vx::platform
