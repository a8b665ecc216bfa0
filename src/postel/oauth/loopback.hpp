#pragma once
// The listener a sign-in's redirect comes back to (RFC 8252, 7.3): a socket of our own on
// 127.0.0.1 at a port the system chose, for one sign-in only. It reads each browser request
// within kMaxRequestBytes and kRequestTime, answers a short page in French, and takes only the
// request on its path whose `state` is the sign-in's: a request with another state (or none) is
// refused with 400 and the listener waits on; one that says `error` ends the sign-in.
//
// Sign-ins under way are kept by id, a few at most, each for kFlowTime; cancel_flow ends the
// wait of one at once.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "postel/oauth/oauth.hpp"

namespace vx::postel::oauth {

inline constexpr std::size_t kMaxRequestBytes = 16u << 10;
inline constexpr std::chrono::seconds kRequestTime{10};
inline constexpr std::chrono::minutes kFlowTime{10};
inline constexpr std::size_t kMaxFlows = 4;

// What the redirect brought: the code, or why there is none.
struct Redirect {
  std::string code;
  std::string error;  // the provider's "error" (access_denied...), empty with a code
};

// The decoded value of `name` in a query ("a=1&b=%20"); none when it is not there.
std::optional<std::string> query_value(std::string_view query, std::string_view name);

// A sign-in begun: the provider, its PKCE pair and state, and a listener on 127.0.0.1.
struct Started {
  std::string id;
  std::string url;
  std::string redirect_uri;
};
Result<Started> start_flow(const Provider& provider, std::string_view login_hint);

// What a finished sign-in gives: the client kept with the account, and its tokens.
struct Finished {
  Client client;
  Tokens tokens;
};
// Waits (blocking) for the redirect of the sign-in `id`, then exchanges its code. The flow is gone
// afterwards, whatever the outcome. InvalidInput "connexion annulée" when cancelled or out of time,
// "connexion refusée" when the provider said an error, NotFound for an unknown id.
Result<Finished> finish_flow(std::string_view id);
// The authorization address of the sign-in `id`.
std::optional<std::string> flow_url(std::string_view id);
void cancel_flow(std::string_view id);

}  // namespace vx::postel::oauth
