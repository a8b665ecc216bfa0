#pragma once
// Signing in to a hosted mail provider with OAuth2 (RFC 6749), as a native application does
// (RFC 8252): the authorization code with PKCE (RFC 7636, S256), the redirect to a listener of our
// own on 127.0.0.1 (oauth/loopback.hpp), then the code exchanged at the provider's token endpoint
// for an access token (what IMAP and SMTP log in with, SASL XOAUTH2) and a refresh token.
//
// - Providers: a small table (the client id of each given at build time, none in the source: a
//   provider without one is listed as unavailable), or "another provider" read from its discovery
//   document (OpenID Connect's, or RFC 8414's) with a client id the user gives.
// - The tokens live in the account's credential-store entry, never in the database; the account's
//   row keeps what a refresh needs and nothing secret (the token endpoint, the client id, the
//   scopes).
// - A refresh is asked for when the access token has less than kRefreshMargin left. A provider that
//   refuses the refresh token (expired, revoked: "invalid_grant") gives SignIn: the user must sign
//   in again. No token appears in a reply, an error text or a log line.
// - Every exchange with a provider is https (http to a loopback address only), bounded in size and
//   time by the HTTP layer (dav/http.hpp); its JSON answer is read within kMaxProviderAnswer.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "auth/auth.hpp"
#include "base/json.hpp"
#include "postel/postel.hpp"

namespace vx::postel::oauth {

inline constexpr std::size_t kMaxProviderAnswer = 256u << 10;
inline constexpr std::chrono::minutes kRefreshMargin{2};

// A provider of the table, or one read from a discovery document (id empty): what the interface
// shows of it (its name, its mail servers, empty for one found by discovery), and how one signs
// in there.
struct Provider {
  OauthProviderInfo shown;
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string scope;
  std::string client_id;
};

// The table, each with the client id this build was given (empty: unavailable).
std::vector<Provider> providers();
std::optional<Provider> provider(std::string_view id);

// What a refresh needs, kept with the account (no secret in it).
struct Client {
  std::string issuer;
  std::string authorization_endpoint;
  std::string token_endpoint;
  std::string client_id;
  std::string scope;
};
std::string client_text(const Client& c);
std::optional<Client> client_of(std::string_view text);
// The provider a kept client signs in with again.
Provider provider_of(const Client& c);

// The provider described by the discovery document of `issuer` (an https address; its
// ".well-known/openid-configuration", then ".well-known/oauth-authorization-server"), with the
// client id the user gave. InvalidInput for an address or a document that does not serve.
Result<Provider> discover(std::string_view issuer, std::string_view client_id, std::string_view scope);

// The tokens of an account; `expires_at` in epoch milliseconds (0: not said, taken as short-lived).
struct Tokens {
  SecretString access;
  SecretString refresh;
  std::int64_t expires_at = 0;
};
// The credential entry's text, and its reading (none for a text that is not one).
SecretString tokens_text(const Tokens& t);
std::optional<Tokens> tokens_of(std::string_view text);
// Whether the access token must be refreshed before use at `now` (epoch milliseconds).
bool needs_refresh(const Tokens& t, std::int64_t now);

// The PKCE pair: a verifier of 43 characters (32 random bytes, base64url) and its S256 challenge.
struct Pkce {
  SecretString verifier;
  std::string challenge;
};
Pkce new_pkce();
std::string s256_challenge(std::string_view verifier);
// 32 random bytes, base64url: the state of one sign-in.
std::string random_token();
// Comparison that takes the same time wherever the texts differ.
bool same_secret(std::string_view a, std::string_view b);

// The address the browser is sent to.
std::string authorization_url(const Provider& p, std::string_view redirect_uri, std::string_view state,
                              std::string_view challenge, std::string_view login_hint);

// The code exchanged for tokens at the token endpoint.
Result<Tokens> exchange_code(const Client& c, std::string_view code, std::string_view verifier,
                             std::string_view redirect_uri);
// New tokens for `old` (its refresh token kept when the provider sends none). SignIn when the
// provider refuses the refresh token; Imap "token endpoint: …" when it cannot be reached.
Result<Tokens> refresh(const Client& c, const Tokens& old);

// The token endpoint's answer read: the tokens, or the failure it says. Pure: for tests.
Result<Tokens> tokens_of_answer(int status, std::string_view body, std::int64_t now, const Tokens* previous);

// application/x-www-form-urlencoded, each value percent-encoded.
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& fields);

}  // namespace vx::postel::oauth
