#pragma once
// Every request of the assistant to a model provider, the local model server included: the three
// client configurations, the cloud JSON POST, answer bodies read under a byte cap, the French texts
// of statuses and transport failures, the masking of the key in provider output, the rule deciding
// whether a key may be sent to an address, and the error-kind labels of audit rows.
//
// Clients never follow redirects, send no User-Agent, keep the HTTP client's certificate checks
// (the only addition is the extra authority file of endpoints.hpp) and bound each request by a
// total time-out, from sending until the last byte of the answer. The local client ignores the
// proxy settings of the environment; the cloud clients use them (libcurl reads http_proxy,
// https_proxy and no_proxy) unless asked to bypass them.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "base/try.hpp"
#include "mindro/errors.hpp"
#include "mindro/secret.hpp"

namespace vx::mindro {

template <class T>
using Result = Expected<T, MindroError>;

inline constexpr std::size_t kCloudAnswerCap = 4194304;
inline constexpr std::size_t kErrorBodyCap = 65536;
inline constexpr std::size_t kTaskAnswerCap = 524288;
inline constexpr std::size_t kGenerateAnswerCap = 2097152;
inline constexpr std::size_t kTagsAnswerCap = 524288;

// How a request failed before its answer was complete. Stalled: the server stayed silent past the
// silence a streamed request allows; Stopped: the caller ended it (StopSignal).
struct TransportFailure {
  enum class Kind { Timeout, Connect, Other, Stalled, Stopped };
  Kind kind = Kind::Other;
  std::string message;  // the HTTP client's text
};

struct HttpAnswer {
  int status = 0;
  std::string reason;         // the reason phrase of the status line ("Not Found"), possibly empty
  std::string body;           // the bytes read, at most the cap of the status class
  bool overflow = false;      // the body went past its cap; `body` holds what came before
  std::size_t body_bytes = 0; // bytes of body kept
  // The transfer failed after the head had arrived, while the body was read.
  std::optional<TransportFailure> body_failure;
  // A streamed body's receiver ended the transfer (StreamHooks::on_bytes answered false).
  bool refused = false;
};

struct HttpRequest {
  std::string method = "POST";
  std::string url;
  // Header lines "name: value". Lines carrying a key are wiped once the request ends.
  std::vector<SecretString> headers;
  std::string body;
  std::size_t success_cap = kCloudAnswerCap;  // cap of a 2xx body
  std::size_t error_cap = kErrorBodyCap;      // cap of any other body
};

// Ends an exchange from another thread: the transfer stops at once, its wait for the network
// woken. Requested before the transfer starts, it sends nothing.
class StopSignal {
 public:
  void request();
  bool requested() const { return flag_.load(); }
  // The transfer's wake-up while it runs; detach() before the transfer's loop goes.
  void attach(std::function<void()> wake);
  void detach();

 private:
  std::atomic<bool> flag_{false};
  std::mutex mu_;
  std::function<void()> wake_;
};

// What a streamed request adds: the 2xx body handed on piece by piece instead of kept (still
// counted against its cap), the longest silences allowed, and the stop.
struct StreamHooks {
  // Each piece of a 2xx body as it comes. Returning false ends the transfer: the answer then has
  // `refused` set.
  std::function<bool(std::string_view)> on_bytes;
  // Longest wait from the sending until the first bytes of the body; 0: none but the total.
  std::chrono::milliseconds first_bytes{0};
  // Longest silence between two pieces of the body; 0: none but the total.
  std::chrono::milliseconds between{0};
  std::shared_ptr<StopSignal> stop;
};

class HttpClient {
 public:
  enum class Proxy { System, None };
  HttpClient(std::chrono::milliseconds timeout, Proxy proxy) : timeout_(timeout), proxy_(proxy) {}

  std::chrono::milliseconds timeout() const { return timeout_; }
  Proxy proxy() const { return proxy_; }
  // One request on a transfer of its own. Fails with Internal "http client: …" when the transfer
  // cannot be set up, else with the transport failure.
  Expected<Expected<HttpAnswer, TransportFailure>, MindroError> send(HttpRequest request) const;
  // The same request streamed: a 2xx body goes to `hooks.on_bytes` and is not kept.
  Expected<Expected<HttpAnswer, TransportFailure>, MindroError> send_streamed(HttpRequest request,
                                                                              StreamHooks hooks) const;

 private:
  std::chrono::milliseconds timeout_;
  Proxy proxy_;
};

// The three configurations. Tests pass shorter time-outs through HttpClient's constructor.
Result<HttpClient> local_http_client(std::uint64_t timeout_secs);
Result<HttpClient> cloud_http_client(bool bypass_proxy);
Result<HttpClient> task_http_client();

// `request` with `body` as its compact JSON (the content-type line after the request's own
// headers), sent: the answer whatever its status, the client's own failure as it is, a transport
// failure as `transport_error` words it (the local server's texts are not the cloud's).
template <class TransportError>
Result<HttpAnswer> send_json(const HttpClient& client, HttpRequest request, const Json& body,
                             TransportError&& transport_error) {
  request.headers.emplace_back(std::string_view("content-type: application/json"));
  request.body = write_json(body);
  VX_TRY(auto sent, client.send(std::move(request)));
  VX_CHECK_AS(sent, transport_error);
  return std::move(*sent);
}

struct JsonAnswer {
  Json value;
  std::size_t bytes = 0;
};

// The request of the cloud POST without its body: the address as the rules read it (an address
// libcurl would read otherwise is refused as a network error), the bearer key when given, the
// OpenRouter identification headers when asked.
Result<HttpRequest> cloud_post_request(std::string_view url, const SecretString* key, bool openrouter_headers);

// The cloud POST: bearer key (when given), the OpenRouter identification headers (when asked),
// the body as compact JSON; a 2xx answer decoded as JSON under the 4 MiB cap.
Result<JsonAnswer> post_json(std::string_view url, const SecretString* key, const Json& body, bool openrouter_headers,
                             bool bypass_proxy);
// The same exchange with an explicit client (tests shorten its time-out).
Result<JsonAnswer> post_json_with(const HttpClient& client, std::string_view url, const SecretString* key,
                                  const Json& body, bool openrouter_headers);

// A 2xx answer's body as JSON: overflow, transport failure and non-JSON as CloudProvider texts.
Result<JsonAnswer> read_json_answer(const HttpAnswer& answer);

// For the local model server and the tasks: the body text (UTF-8, invalid sequences replaced),
// with a body transport failure or an overflow as ProviderUnavailable.
Result<std::string> read_answer_body(const HttpAnswer& answer, std::size_t cap);

// Bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// The first n Unicode scalar values of a UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t n);

std::string mask_key(std::string_view text, const SecretString* key);
MindroError status_error_text(int status, std::string_view body);
MindroError network_error_text(const TransportFailure& failure);
MindroError local_server_error(std::string_view base_url, const TransportFailure& failure);
bool may_send_key(std::string_view url);
std::string error_kind_of(const MindroError& error);
bool lacks_tool_support(std::string_view text);

}  // namespace vx::mindro
