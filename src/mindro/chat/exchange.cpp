/*
 * Sends one chat request to the local server or to the Anthropic Messages API and turns the
 * outcome into a JsonAnswer or a MindroError whose text can be shown to the user. Both paths post
 * a JSON body through send_json, look at the HTTP status first and read the body as an answer only
 * for 200 to 299. The local path words its failures here, with its own messages for a model
 * without tools and for a missing model. The Anthropic path may send twice, the second time
 * without the server-side fallback. No state is kept between calls; each exchange builds or
 * receives its HTTP client.
 */
#include "mindro/chat/exchange.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/try.hpp"
#include "mindro/chat/formats.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

MindroError unavailable(std::string m) { return {MindroError::Kind::ProviderUnavailable, std::move(m)}; }

}  // namespace

// The views point at string literals, so the result stays valid after the call. A code that is not
// listed, such as 299, gives nullopt and leaves the wording to the caller.
std::optional<std::string_view> standard_reason_phrase(int status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return std::nullopt;
  }
}

MindroError local_status_error(std::string_view model, const HttpAnswer& a) {
  // A body that was cut off or failed midway counts as empty, so no partial text is examined or
  // quoted below.
  const std::string text = a.overflow || a.body_failure ? std::string() : utf8_lossy(a.body);
  // This test runs before the 404 test because it relies on the body text and not on the status: a
  // 404 whose text reports missing tool support gets the tool message, not the advice to install
  // the model.
  if (lacks_tool_support(text)) {
    return unavailable(fmt::format(
        "Le modèle local « {} » ne gère pas les outils ; choisissez-en un qui les gère (par exemple qwen2.5, "
        "llama3.1 ou mistral-nemo) dans MINDRO → N1.",
        model));
  }
  if (a.status == 404) {
    return unavailable(
        fmt::format("Modèle « {} » introuvable côté Ollama. Installez-le : `ollama pull {}`.", model, model));
  }
  // A status without a standard phrase still gives a full sentence: 599 reads "Ollama a répondu
  // 599 <unknown status code> : " followed by the start of the body.
  auto phrase = standard_reason_phrase(a.status);
  return unavailable(fmt::format("Ollama a répondu {:03} {} : {}", a.status,
                                 phrase ? *phrase : std::string_view("<unknown status code>"),
                                 first_scalars(text, 300)));
}

// Takes the client from the caller, so the exchange does not depend on how that client was set up.
// `base` must come without a trailing slash, since "/api/chat" is appended as is.
Result<JsonAnswer> local_chat_exchange_with(const HttpClient& client, std::string_view base, std::string_view model,
                                            const Json& body) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::string(base) + "/api/chat";
  VX_TRY(auto sent, send_json(client, std::move(req), body,
                              [&](const TransportFailure& failure) { return local_server_error(base, failure); }));
  const HttpAnswer& a = sent;
  // The status goes before the body checks: a 404 with an unreadable body is still reported as a
  // missing model, not as a transport failure.
  if (a.status < 200 || a.status > 299) return std::unexpected(local_status_error(model, a));
  // Both body checks must come before parsing, or a truncated answer would be reported as invalid
  // JSON instead of by its real cause.
  if (a.body_failure) return std::unexpected(local_server_error(base, *a.body_failure));
  if (a.overflow) {
    return std::unexpected(unavailable(fmt::format("réponse Ollama trop longue (plus de {} octets)", kCloudAnswerCap)));
  }
  auto parsed = parse_json(utf8_lossy(a.body));
  if (!parsed) return std::unexpected(unavailable("réponse /api/chat illisible (JSON attendu)"));
  return JsonAnswer{std::move(*parsed), a.body_bytes};
}

Result<JsonAnswer> local_chat_exchange(std::string_view base, std::string_view model, const Json& body) {
  VX_TRY(auto client, local_http_client(300));
  return local_chat_exchange_with(client, base, model, body);
}

// `fallback` here must match the "fallbacks" member of the body sent with it; send_anthropic
// changes both together.
HttpRequest anthropic_request(std::string_view url, const SecretString& key, bool fallback) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::string(url);
  std::string key_line = "x-api-key: ";
  key_line += key.view();
  req.headers.emplace_back(key_line);  // wipes `key_line`
  req.headers.emplace_back(fmt::format("anthropic-version: {}", kAnthropicVersion));
  if (fallback) req.headers.emplace_back(fmt::format("anthropic-beta: {}", kAnthropicFallbackBeta));
  return req;
}

Result<JsonAnswer> send_anthropic(const SecretString* key, Json body, bool fallback) {
  // Tested before anything is sent, and it guards the `*key` dereference in the loop.
  if (key == nullptr || key->empty())
    return std::unexpected(MindroError::internal("clé Anthropic absente après lecture"));
  VX_TRY(auto client, cloud_http_client(false));
  const std::string url = anthropic_base_url() + "/v1/messages";
  for (int attempt = 0;; ++attempt) {
    // The request is rebuilt on each pass because send_json consumes it and the beta header may
    // have changed. The body is passed without a move, since a second pass may need it.
    VX_TRY(auto sent, send_json(client, anthropic_request(url, *key, fallback), body, network_error_text));
    const HttpAnswer& a = sent;
    if (a.status >= 200 && a.status <= 299) return read_json_answer(a);
    const std::string text = a.overflow || a.body_failure ? std::string() : utf8_lossy(a.body);
    // All four conditions must hold: the fallback was requested, this is the first attempt, the
    // status is 400 and the text names "fallbacks". Any other refusal is returned at once, so at
    // most two requests go out.
    if (fallback && attempt == 0 && a.status == 400 && text.find("fallbacks") != std::string::npos) {
      spdlog::info("Anthropic refuse le repli côté serveur : nouvel essai sans lui");
      // Erases from this function's own copy of the body; the caller's JSON is untouched.
      body.erase("fallbacks");
      fallback = false;
      continue;
    }
    // The provider's text is masked with the key before it enters the error, in case the answer
    // echoes the key back.
    return std::unexpected(status_error_text(a.status, mask_key(text, key)));
  }
}

}  // namespace vx::mindro
