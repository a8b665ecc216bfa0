// The background work of the calendars on servers: every pass (a minute apart), the subscriptions
// whose period has passed are refreshed and the CalDAV accounts whose period has passed are
// synchronised, for the tenant logged in at that moment; a sync tells its progress to the window
// ("dayra:sync:progress"). Nothing is done while nobody is logged in.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>

#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "base/codec.hpp"
#include "dayra/records.hpp"
#include "dayra/store/calendars.hpp"
#include "dayra/sync/caldav.hpp"
#include "dayra/sync/subscriptions.hpp"
#include "db/tenant.hpp"
#include "ipc/runtime.hpp"
#include "ipc/state_registry.hpp"

namespace vx::dayra {

namespace {

constexpr std::chrono::milliseconds kSyncPause{60'000};

std::chrono::milliseconds configured_pause() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_SYNC_PAUSE_MS")) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    if (end && *end == '\0' && ms > 0) return std::chrono::milliseconds(ms);
  }
#endif
  return kSyncPause;
}

// One pass for the tenant logged in: what is due, refreshed or synchronised.
void run_pass(const TenantContextHolder& holder, const std::shared_ptr<AppHandle>& app) {
  auto ctx = holder.current();
  if (!ctx) return;
  auto conn = ctx->conn();
  if (!conn) return;
  const std::int64_t now = now_epoch_ms();
  if (auto due = subscriptions_due(*conn, now)) {
    for (const Calendar& c : *due) {
      if (auto r = refresh_subscription(*conn, c); !r)
        spdlog::warn("dayra: abonnement {} : {}", c.id, r.error().message);
    }
  }
  if (auto due = accounts_due(*conn, now)) {
    for (const DavAccount& a : *due) {
      auto r = sync_account(*conn, a.id, [app](const SyncProgress& p) {
        if (app) (void)app->emit("dayra:sync:progress", encode_record(p));
      });
      if (!r) spdlog::warn("dayra: compte {} : {}", a.id, r.error().message);
    }
  }
}

// The loop's state, shared by its passes; stopped when the process ends (the managed state goes).
struct SyncLoop {
  std::shared_ptr<TenantContextHolder> holder;
  std::shared_ptr<AppHandle> app;
  std::chrono::milliseconds pause;
  std::atomic<bool> stopped{false};
};

// Each pass arms the next one once its work is done; a stopped loop arms nothing, and a pass
// already armed finds it stopped.
void arm(const std::shared_ptr<SyncLoop>& loop) {
  if (loop->stopped || !loop->holder) return;
  std::weak_ptr<SyncLoop> weak = loop;
  (void)Runtime::get().spawn_after(loop->pause, [weak] {
    auto self = weak.lock();
    if (!self || self->stopped) return;
    if (self->holder->is_active()) {
      auto done = run_blocking_raw([self] {
        run_pass(*self->holder, self->app);
        return true;
      });
      if (!done) spdlog::warn("dayra: synchronisation : task join: {}", done.error());
    }
    arm(self);
  });
}

// Kept among the managed states for the life of the process; its end stops the loop.
struct SyncLoopHolder {
  std::shared_ptr<SyncLoop> loop;
  ~SyncLoopHolder() {
    if (loop) loop->stopped = true;
  }
};

VX_STATES(dayra_sync) {
  auto holder = std::make_shared<SyncLoopHolder>();
  holder->loop = std::make_shared<SyncLoop>();
  holder->loop->holder = start.states.get<TenantContextHolder>();
  holder->loop->app = start.app;
  holder->loop->pause = configured_pause();
  arm(holder->loop);
  start.states.manage(holder);
}

}  // namespace

}  // namespace vx::dayra
