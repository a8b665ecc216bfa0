#pragma once
// The dashboards' engine follows the session: its child starts as a login begins, so that the
// session's first statement finds the engine loaded, and belongs to the tenant whose session
// opens (bi/commands/engine_child.hpp). Wired here, through the session's hooks, so that neither
// the login nor the dashboards know of the other.

#include <memory>

namespace vx {
class AuthState;
}

namespace vx::app {

void follow_sessions_with_the_dashboards_engine(const std::shared_ptr<AuthState>& auth);

}  // namespace vx::app
