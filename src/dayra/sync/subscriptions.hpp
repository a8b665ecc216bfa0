#pragma once
// Subscriptions: a published calendar read by its https:// or webcal:// address, its events read
// only, refreshed on its period and on demand. A refresh asks with the validators of the last good
// copy (If-None-Match, If-Modified-Since): a 304 reads nothing. An answer is bounded in size and
// time and may redirect to https only (dav/http.hpp). A refresh that fails keeps the events of the
// last good copy and records why, which the calendar list shows.

#include <chrono>
#include <cstddef>

#include "dav/http.hpp"
#include "dayra/records.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

inline constexpr std::size_t kSubscriptionMaxBytes = 20u * 1024 * 1024;
inline constexpr std::chrono::milliseconds kSubscriptionTimeout{60'000};

dav::Limits subscription_limits();

// Reads the address once: a calendar made of what it holds, or InvalidInput saying why it cannot
// be (the address refused, the server's answer, a file that is not iCalendar). Nothing is kept
// when it fails.
Result<Calendar> add_subscription(TenantScopedConn& conn, const SubscriptionInput& input,
                                  const dav::Limits& limits = subscription_limits());

// One refresh, its outcome recorded on the calendar. An error of the exchange or of the file is
// the report's error, not a failure of the call (which is the database's).
Result<RefreshReport> refresh_subscription(TenantScopedConn& conn, const Calendar& calendar,
                                           const dav::Limits& limits = subscription_limits());

}  // namespace vx::dayra
