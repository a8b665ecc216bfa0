/*
 * Speaks the OAuth side of a mail sign-in: it describes providers, builds the authorization
 * address, and turns codes and refresh tokens into access tokens. A Provider comes from the
 * built-in table or from discovery; its lasting part, the Client, is saved as JSON and is enough
 * to refresh later. Both token requests pass through post_token and tokens_of_answer, where
 * answers are checked and expiry times computed. Nothing here keeps state between calls, so
 * callers store the Client and the Tokens. Strings that held tokens are zeroed at several steps,
 * after their values have been copied out.
 */
#include "postel/oauth/oauth.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/url.hpp"
#include "dav/http.hpp"
#include "platform/external_links.hpp"

#ifndef VALTRIX_OAUTH_GOOGLE_CLIENT_ID
// The guard lets the build supply its own id; providers() copies whichever value is in force into
// the table.
#define VALTRIX_OAUTH_GOOGLE_CLIENT_ID ""
#endif
#ifndef VALTRIX_OAUTH_MICROSOFT_CLIENT_ID
#define VALTRIX_OAUTH_MICROSOFT_CLIENT_ID ""
#endif

namespace vx::postel::oauth {
namespace {

// The length libsodium reports includes the terminating NUL: 32 bytes need 44, and the resize
// leaves 43 characters. The alphabet needs no escaping in a URL.
std::string base64url(const unsigned char* bytes, std::size_t n) {
  std::string out(sodium_base64_encoded_len(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

// The cap is set to the largest size so that a long token or scope is not cut.
std::string encoded(std::string_view v) {
  return platform::percent_encode_capped(v, std::numeric_limits<std::size_t>::max());
}

// A missing member and one of another type both give an empty string, so callers test for
// emptiness alone.
std::string text_member(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Where a provider may be reached: https, or http on this machine.
bool reachable_address(std::string_view address) { return dav::check_address(address).has_value(); }

// For failures of the endpoint or its answer. Those that call for a new sign-in are given
// Kind::SignIn instead, in tokens_of_answer and refresh.
PostelError endpoint_error(std::string_view what) {
  return PostelError::text(PostelError::Kind::Imap, "token endpoint: " + std::string(what));
}

dav::Limits provider_limits() {
  dav::Limits l;
  l.max_bytes = kMaxProviderAnswer;
  l.timeout = std::chrono::seconds(30);
  // No redirect is to be followed: the form carries a code or a refresh token, meant for the
  // configured endpoint alone.
  l.max_redirects = 0;
  return l;
}

// previous is the token set being refreshed, or null for a first exchange; tokens_of_answer takes
// the old refresh token from it when the answer brings none.
Result<Tokens> post_token(const Client& c, std::string body, const Tokens* previous) {
  dav::Request req;
  req.method = "POST";
  req.url = c.token_endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = std::move(body);
  auto answer = dav::send(std::move(req), std::nullopt, provider_limits());
  if (!answer) return std::unexpected(endpoint_error(answer.error().message));
  auto tokens = tokens_of_answer(answer->status, answer->body, now_epoch_ms(), previous);
  // The tokens have been copied out by now, so the raw answer that contained them can be wiped.
  sodium_memzero(answer->body.data(), answer->body.size());
  return tokens;
}

}  // namespace

std::vector<Provider> providers() {
  Provider google;
  google.shown.id = "google";
  google.shown.name = "Google";
  google.issuer = "https://accounts.google.com";
  google.authorization_endpoint = "https://accounts.google.com/o/oauth2/v2/auth";
  google.token_endpoint = "https://oauth2.googleapis.com/token";
  google.scope = "https://mail.google.com/";
  google.client_id = VALTRIX_OAUTH_GOOGLE_CLIENT_ID;
  // A provider is offered when it has a client id; start_flow refuses one without.
  google.shown.available = !google.client_id.empty();
  google.shown.imap_host = "imap.gmail.com";
  google.shown.smtp_host = "smtp.gmail.com";
  Provider microsoft;
  microsoft.shown.id = "microsoft";
  microsoft.shown.name = "Microsoft (Outlook, Office 365)";
  microsoft.issuer = "https://login.microsoftonline.com/common/v2.0";
  microsoft.authorization_endpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/authorize";
  microsoft.token_endpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  // offline_access is what makes Microsoft issue a refresh token; authorization_url asks Google
  // for the same through query parameters.
  microsoft.scope =
      "https://outlook.office.com/IMAP.AccessAsUser.All https://outlook.office.com/SMTP.Send offline_access";
  microsoft.client_id = VALTRIX_OAUTH_MICROSOFT_CLIENT_ID;
  microsoft.shown.available = !microsoft.client_id.empty();
  microsoft.shown.imap_host = "outlook.office365.com";
  microsoft.shown.smtp_host = "smtp.office365.com";
  // This host takes mail in clear text first and then upgrades, so port and security mode must
  // change together.
  microsoft.shown.smtp_port = 587;
  microsoft.shown.smtp_security = MailSecurity::Starttls;
  return {google, microsoft};
}

std::optional<Provider> provider(std::string_view id) {
  for (auto& p : providers())
    if (p.shown.id == id) return p;
  return std::nullopt;
}

std::string client_text(const Client& c) {
  return write_json(Json{{"issuer", c.issuer},
                         {"authorizationEndpoint", c.authorization_endpoint},
                         {"tokenEndpoint", c.token_endpoint},
                         {"clientId", c.client_id},
                         {"scope", c.scope}});
}

// Reads what client_text wrote, so the keys of the two must stay the same. The token endpoint and
// the client id are required because a refresh cannot be made without them; other members may be
// empty.
std::optional<Client> client_of(std::string_view text) {
  auto j = parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  Client c{text_member(*j, "issuer"), text_member(*j, "authorizationEndpoint"), text_member(*j, "tokenEndpoint"),
           text_member(*j, "clientId"), text_member(*j, "scope")};
  if (c.token_endpoint.empty() || c.client_id.empty()) return std::nullopt;
  return c;
}

Provider provider_of(const Client& c) {
  // A provider of the table keeps its own name and parameters.
  for (auto& p : providers()) {
    // Both must match: a known endpoint used with another client id is treated as a provider of
    // its own, named by its issuer.
    if (p.token_endpoint == c.token_endpoint && p.client_id == c.client_id) return p;
  }
  Provider p;
  p.shown.name = c.issuer;
  p.issuer = c.issuer;
  p.authorization_endpoint = c.authorization_endpoint;
  p.token_endpoint = c.token_endpoint;
  p.client_id = c.client_id;
  p.scope = c.scope;
  return p;
}

// Tries the well-known documents in order and returns the first usable one. A failed request, a
// bad status, unreadable JSON or a refused endpoint moves on to the next address, and the caller
// gets one error when none is left.
Result<Provider> discover(std::string_view issuer, std::string_view client_id, std::string_view scope) {
  std::string base(issuer);
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Tested after the trailing slashes are removed, on the same base the addresses below are built
  // from.
  if (!reachable_address(base)) return std::unexpected(PostelError::invalid_input("adresse du fournisseur refusée"));
  if (client_id.empty()) return std::unexpected(PostelError::invalid_input("identifiant client vide"));
  // An address of the document itself is read as it is.
  std::vector<std::string> tried;
  if (base.find("/.well-known/") != std::string::npos) {
    tried.push_back(base);
  } else {
    tried = {base + "/.well-known/openid-configuration", base + "/.well-known/oauth-authorization-server"};
  }
  for (const auto& address : tried) {
    dav::Request req;
    req.url = address;
    req.headers = {{"Accept", "application/json"}};
    auto answer = dav::send(std::move(req), std::nullopt, provider_limits());
    if (!answer || !answer->ok()) continue;
    auto doc = parse_json(answer->body);
    if (!doc || !doc->is_object()) continue;
    Provider p;
    p.issuer = text_member(*doc, "issuer");
    p.authorization_endpoint = text_member(*doc, "authorization_endpoint");
    p.token_endpoint = text_member(*doc, "token_endpoint");
    // The endpoints come from the document, not from the caller, so they must pass the same
    // address check before a browser or a token request is sent there.
    if (p.issuer.empty() || !reachable_address(p.authorization_endpoint) || !reachable_address(p.token_endpoint))
      continue;
    p.shown.name = p.issuer;
    p.client_id = std::string(client_id);
    p.scope = std::string(scope);
    return p;
  }
  return std::unexpected(PostelError::invalid_input("document de découverte introuvable"));
}

SecretString tokens_text(const Tokens& t) {
  std::string s =
      write_json(Json{{"access", t.access.str()}, {"refresh", t.refresh.str()}, {"expiresAt", t.expires_at}});
  return SecretString::take(s);
}

// Reads the JSON of tokens_text; its keys differ from those of a provider's answer. One of the two
// tokens is enough, since a refresh token alone can obtain the other. A missing expiresAt leaves
// 0, which needs_refresh takes as expired.
std::optional<Tokens> tokens_of(std::string_view text) {
  auto j = parse_json(text);
  if (!j || !j->is_object()) return std::nullopt;
  std::string access = text_member(*j, "access");
  std::string refresh = text_member(*j, "refresh");
  Tokens t{SecretString::take(access), SecretString::take(refresh), 0};
  if (auto it = j->find("expiresAt"); it != j->end() && it->is_number_integer()) t.expires_at = it->get<std::int64_t>();
  // The parsed copies are wiped with the document.
  for (auto& [k, v] : j->items())
    if (v.is_string()) sodium_memzero(v.get_ref<std::string&>().data(), v.get_ref<std::string&>().size());
  if (t.access.empty() && t.refresh.empty()) return std::nullopt;
  return t;
}

// Times are in epoch milliseconds. The margin makes a token count as expired early, so that it
// does not run out during use; a token expiring exactly at now + margin is already refreshed.
bool needs_refresh(const Tokens& t, std::int64_t now) {
  if (t.access.empty()) return true;
  const auto margin = std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshMargin).count();
  return t.expires_at <= now + margin;
}

Pkce new_pkce() {
  std::string v = random_token();
  Pkce p{SecretString::take(v), ""};
  // Computed from p.verifier because v has been handed over by then. The challenge goes out in the
  // browser's address, while the verifier is held back until the code exchange.
  p.challenge = s256_challenge(p.verifier.view());
  return p;
}

// Hashes the verifier's characters, not the random bytes they encode, as PKCE's S256 method
// requires. The 32-byte digest gives 43 characters.
std::string s256_challenge(std::string_view verifier) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size());
  return base64url(digest.data(), digest.size());
}

// 32 random bytes as 43 URL-safe characters, the shortest verifier PKCE accepts. Shortening this
// would break new_pkce; start_flow cuts its id to 22 characters, which still carry 132 bits.
std::string random_token() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::string out = base64url(bytes.data(), bytes.size());
  sodium_memzero(bytes.data(), bytes.size());
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  // sodium_memcmp takes one length for both sides, so sizes are compared first. Its time does not
  // depend on where the contents differ.
  return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Serves both the authorization query and the POST bodies. Empty values keep their "=": a with 1
// and b with nothing give "a=1&b=".
std::string form_encode(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [k, v] : fields) {
    if (!out.empty()) out += '&';
    out += encoded(k);
    out += '=';
    out += encoded(v);
  }
  return out;
}

std::string authorization_url(const Provider& p, std::string_view redirect_uri, std::string_view state,
                              std::string_view challenge, std::string_view login_hint) {
  std::vector<std::pair<std::string_view, std::string_view>> q = {
      {"response_type", "code"}, {"client_id", p.client_id},    {"redirect_uri", redirect_uri},   {"scope", p.scope},
      {"state", state},          {"code_challenge", challenge}, {"code_challenge_method", "S256"}};
  if (!login_hint.empty()) q.emplace_back("login_hint", login_hint);
  // Google gives a refresh token only when asked for offline access.
  if (p.shown.id == "google") {
    q.emplace_back("access_type", "offline");
    // Google may leave out the refresh token when the user has consented before; asking for
    // consent again brings a new one.
    q.emplace_back("prompt", "consent");
  }
  // A discovered endpoint may already carry a query, which is then extended with '&' instead of
  // started a second time.
  const char sep = p.authorization_endpoint.find('?') == std::string::npos ? '?' : '&';
  return p.authorization_endpoint + sep + form_encode(q);
}

// Turns an endpoint's answer into Tokens, or into an error whose kind tells whether signing in
// again is the cure. The JSON is parsed before the status is judged, because a refusal explains
// itself in its "error" member.
Result<Tokens> tokens_of_answer(int status, std::string_view body, std::int64_t now, const Tokens* previous) {
  auto j = parse_json(body);
  if (!j || !j->is_object()) {
    return std::unexpected(endpoint_error(fmt::format("unreadable answer (HTTP {})", status)));
  }
  if (status < 200 || status > 299) {
    const std::string error = text_member(*j, "error");
    // The refresh token (or the code) is no longer good: only a new sign-in mends it.
    if (error == "invalid_grant" || error == "invalid_client" || error == "unauthorized_client")
      return std::unexpected(PostelError::text(PostelError::Kind::SignIn, error));
    return std::unexpected(endpoint_error(fmt::format("HTTP {} {}", status, error.substr(0, 64))));
  }
  std::string access = text_member(*j, "access_token");
  std::string refresh = text_member(*j, "refresh_token");
  const std::string type = text_member(*j, "token_type");
  // An hour is assumed when the answer gives no lifetime, or gives it as neither an integer nor a
  // string. A string such as "3599" is read as a number; one without leading digits gives 0.
  std::int64_t expires_in = 3600;
  if (auto it = j->find("expires_in"); it != j->end()) {
    if (it->is_number_integer()) {
      expires_in = it->get<std::int64_t>();
    } else if (it->is_string()) {
      expires_in = std::strtoll(it->get_ref<const std::string&>().c_str(), nullptr, 10);
    }
  }
  // Must stay after the last read from j: it overwrites the document's strings with zero bytes.
  // The copies in access and refresh are not touched by it.
  for (auto& [k, v] : j->items())
    if (v.is_string()) sodium_memzero(v.get_ref<std::string&>().data(), v.get_ref<std::string&>().size());
  Tokens t{SecretString::take(access), SecretString::take(refresh), 0};
  // A missing token_type is let through; one that is present must be "bearer" in either case.
  if (t.access.empty() || (!type.empty() && strcasecmp(type.c_str(), "bearer") != 0))
    return std::unexpected(endpoint_error("no bearer access token in the answer"));
  // CR and LF end a line in mail protocols and 0x01 separates fields in the XOAUTH2 format, so a
  // token containing them could change the command it is placed in.
  if (t.access.view().find_first_of("\r\n\x01") != std::string_view::npos)
    return std::unexpected(endpoint_error("access token with control characters"));
  // Providers may omit the refresh token when it has not changed; without this the account would
  // lose its means of refreshing.
  if (t.refresh.empty() && previous != nullptr) t.refresh = previous->refresh;
  // Bounded to 0 through 31,622,400 seconds, so the multiplication below cannot overflow and a
  // negative lifetime counts as expired. With now at 1,000,000 and 3599 seconds, expires_at is
  // 4,599,000.
  expires_in = std::clamp<std::int64_t>(expires_in, 0, std::int64_t{366} * 24 * 3600);
  t.expires_at = now + expires_in * 1000;
  return t;
}

// redirect_uri must repeat the one sent in the authorization address, and verifier must be the one
// its challenge was made from, or the provider refuses the code.
Result<Tokens> exchange_code(const Client& c, std::string_view code, std::string_view verifier,
                             std::string_view redirect_uri) {
  return post_token(c,
                    form_encode({{"grant_type", "authorization_code"},
                                 {"code", code},
                                 {"redirect_uri", redirect_uri},
                                 {"client_id", c.client_id},
                                 {"code_verifier", verifier}}),
                    nullptr);
}

// Without a refresh token nothing is sent and the caller is told to sign in again. The fields are
// views into c and old, which outlive the encoding of the form.
Result<Tokens> refresh(const Client& c, const Tokens& old) {
  if (old.refresh.empty()) return std::unexpected(PostelError::text(PostelError::Kind::SignIn, "no refresh token"));
  std::vector<std::pair<std::string_view, std::string_view>> f = {
      {"grant_type", "refresh_token"}, {"refresh_token", old.refresh.view()}, {"client_id", c.client_id}};
  if (!c.scope.empty()) f.emplace_back("scope", c.scope);
  return post_token(c, form_encode(f), &old);
}

}  // namespace vx::postel::oauth
