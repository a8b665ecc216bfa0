#include "app/dashboard_engine.hpp"

#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "bi/commands/engine_child.hpp"
#include "db/tenant.hpp"

namespace vx::app {

void follow_sessions_with_the_dashboards_engine(const std::shared_ptr<AuthState>& auth) {
  auth->login_attempt_hooks().subscribe([] { bi::engine_login_started(); });
  auth->login_refused_hooks().subscribe([] { bi::engine_login_refused(); });
  // Every session that opens (a login, a new account, a restore or a recovery): the children are
  // its tenant's from now on.
  auth->login_hooks().subscribe([weak = std::weak_ptr<AuthState>(auth)] {
    auto a = weak.lock();
    if (!a) return;
    if (auto tenant = a->tenant_id()) {
      bi::engine_session_opened(tenant_hex(*tenant));
    } else {
      spdlog::warn("moteur d'analyse : session ouverte sans locataire, processus arrêtés");
      bi::engine_session_closed();
    }
  });
  auth->logout_hooks().subscribe([] { bi::engine_session_closed(); });
}

}  // namespace vx::app
