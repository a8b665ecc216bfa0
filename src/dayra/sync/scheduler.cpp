// The background work of the calendars on servers: every pass (a minute apart), the subscriptions
// whose period has passed are refreshed and the CalDAV accounts whose period has passed are
// synchronised, for the tenant logged in at that moment; a sync tells its progress to the window
// ("dayra:sync:progress"). Nothing is done while nobody is logged in.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>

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

class SyncLoop : public std::enable_shared_from_this<SyncLoop> {
 public:
  SyncLoop(std::shared_ptr<TenantContextHolder> holder, std::shared_ptr<AppHandle> app, std::chrono::milliseconds pause)
      : holder_(std::move(holder)), app_(std::move(app)), pause_(pause) {}
  ~SyncLoop() { stop(); }

  void schedule() {
    if (stopped_ || !holder_) return;
    std::weak_ptr<SyncLoop> weak = weak_from_this();
    auto cancel = Runtime::get().spawn_after(pause_, [weak] {
      if (auto self = weak.lock()) self->pass();
    });
    std::lock_guard lock(mu_);
    cancel_ = std::move(cancel);
  }

  void stop() {
    stopped_ = true;
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      cancel = std::move(cancel_);
    }
    if (cancel) cancel();
  }

 private:
  void pass() {
    if (stopped_) return;
    if (holder_->is_active()) {
      auto h = holder_;
      auto app = app_;
      auto done = run_blocking_raw([h, app] {
        run_pass(*h, app);
        return true;
      });
      if (!done) spdlog::warn("dayra: synchronisation : task join: {}", done.error());
    }
    schedule();
  }

  std::shared_ptr<TenantContextHolder> holder_;
  std::shared_ptr<AppHandle> app_;
  std::chrono::milliseconds pause_;
  std::atomic<bool> stopped_{false};
  std::mutex mu_;
  std::function<void()> cancel_;
};

// Kept among the managed states for the life of the process; its end stops the loop.
struct SyncLoopHolder {
  std::shared_ptr<SyncLoop> loop;
  ~SyncLoopHolder() {
    if (loop) loop->stop();
  }
};

VX_STATES(dayra_sync) {
  auto holder = std::make_shared<SyncLoopHolder>();
  holder->loop = std::make_shared<SyncLoop>(start.states.get<TenantContextHolder>(), start.app, configured_pause());
  holder->loop->schedule();
  start.states.manage(holder);
}

}  // namespace

}  // namespace vx::dayra
