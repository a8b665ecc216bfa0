/*
 * Sends a chat request with streaming on, passes each piece of text to the caller's sink and
 * returns the rebuilt answer. run_stream does the exchange for the three entry points: it ties a
 * StreamAssembler to the client's byte hook, then turns the end of the transfer into an answer, an
 * error or, for a status outside 2xx, the raw HttpAnswer. The entry points prepare the address,
 * headers and wording of transport failures, and turn that raw answer into an error.
 */
#include "mindro/chat/streaming.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <optional>
#include <variant>

#include "base/try.hpp"
#include "mindro/chat/exchange.hpp"
#include "mindro/chat/formats.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

// One streamed request: the answer whatever its status when it is not a 2xx (the caller words
// it), else the streamed answer.
using Streamed = std::variant<HttpAnswer, StreamedAnswer>;

template <class TransportError>
Result<Streamed> run_stream(const HttpClient& client, HttpRequest request, Json body, StreamFormat format,
                            const StreamSink& sink, TransportError&& transport_error, std::string_view too_long) {
  // `body` is this function's own copy, so stream_anthropic can pass the same one again on its
  // second attempt.
  body["stream"] = true;
  request.headers.emplace_back(std::string_view("content-type: application/json"));
  request.body = write_json(body);
  request.success_cap = kCloudAnswerCap;

  StreamAssembler assembler(format);
  std::optional<MindroError> fault;
  const StreamAssembler::TextSink on_text = [&](std::string_view piece) {
    if (sink.on_text) sink.on_text(piece);
  };
  StreamHooks hooks;
  hooks.on_bytes = [&](std::string_view bytes) {
    auto fed = assembler.feed(bytes, on_text);
    if (fed) return true;
    // The hook can only answer yes or no, so the fault is kept here. Returning false makes the
    // client end the transfer and mark it refused, not failed.
    fault = std::move(fed.error());
    return false;
  };
  hooks.first_bytes = sink.limits.first_bytes;
  hooks.between = sink.limits.between;
  hooks.stop = sink.stop;

  VX_TRY(auto sent, client.send_streamed(std::move(request), std::move(hooks)));
  auto stopped = [&]() -> Result<Streamed> {
    // finish(true) accepts an answer cut anywhere, so a stop returns the text received so far.
    VX_TRY(auto partial, assembler.finish(true));
    return Streamed(StreamedAnswer{JsonAnswer{std::move(partial), 0}, true});
  };
  if (!sent) {
    // A stop before any status line is still an answer, with empty content, and not an error.
    if (sent.error().kind == TransportFailure::Kind::Stopped) return stopped();
    return std::unexpected(transport_error(sent.error()));
  }
  HttpAnswer& a = *sent;
  // The status comes first: a body outside 2xx never went through the assembler, so finishing it
  // would report an interrupted stream instead of the provider's refusal.
  if (a.status < 200 || a.status > 299) return Streamed(std::move(a));
  // The assembler's own fault says more than finish() could after a stream that was cut because of
  // it.
  if (fault) return std::unexpected(std::move(*fault));
  if (a.overflow) {
    return std::unexpected(MindroError{
        format == StreamFormat::OllamaLines ? MindroError::Kind::ProviderUnavailable : MindroError::Kind::CloudProvider,
        fmt::format("{} (plus de {} octets)", too_long, kCloudAnswerCap)});
  }
  if (a.body_failure) {
    if (a.body_failure->kind == TransportFailure::Kind::Stopped) {
      auto r = stopped();
      if (r) std::get<StreamedAnswer>(*r).answer.bytes = a.body_bytes;
      return r;
    }
    return std::unexpected(transport_error(*a.body_failure));
  }
  auto whole = assembler.finish();
  VX_CHECK(whole);
  return Streamed(StreamedAnswer{JsonAnswer{std::move(*whole), a.body_bytes}, false});
}

}  // namespace

Result<StreamedAnswer> stream_local_chat(const HttpClient& client, std::string_view base, std::string_view model,
                                         Json body, const StreamSink& sink) {
  HttpRequest req;
  req.method = "POST";
  req.url = std::string(base) + "/api/chat";
  VX_TRY(auto r, run_stream(
                     client, std::move(req), std::move(body), StreamFormat::OllamaLines, sink,
                     [&](const TransportFailure& failure) { return local_server_error(base, failure); },
                     "réponse Ollama trop longue"));
  if (auto* refused = std::get_if<HttpAnswer>(&r)) return std::unexpected(local_status_error(model, *refused));
  return std::move(std::get<StreamedAnswer>(r));
}

Result<StreamedAnswer> stream_chat_completions(const HttpClient& client, std::string_view url, const SecretString* key,
                                               Json body, bool openrouter_headers, const StreamSink& sink) {
  VX_TRY(auto req, cloud_post_request(url, key, openrouter_headers));
  VX_TRY(auto r, run_stream(client, std::move(req), std::move(body), StreamFormat::ChatCompletions, sink,
                            network_error_text, "réponse du fournisseur trop longue"));
  if (auto* refused = std::get_if<HttpAnswer>(&r)) {
    // An error body that was cut or too long counts as empty. The key is masked before
    // status_error_text shortens the text to 200 code points, since a key split by that cut would
    // no longer match.
    std::string text = refused->overflow || refused->body_failure ? std::string() : utf8_lossy(refused->body);
    return std::unexpected(status_error_text(refused->status, mask_key(text, key)));
  }
  return std::move(std::get<StreamedAnswer>(r));
}

Result<StreamedAnswer> stream_anthropic(const HttpClient& client, const SecretString* key, Json body, bool fallback,
                                        const StreamSink& sink) {
  if (key == nullptr || key->empty())
    return std::unexpected(MindroError::internal("clé Anthropic absente après lecture"));
  const std::string url = anthropic_base_url() + "/v1/messages";
  // At most two turns: the retry needs attempt 0 and `fallback`, and it clears `fallback`.
  for (int attempt = 0;; ++attempt) {
    VX_TRY(auto r, run_stream(client, anthropic_request(url, *key, fallback), body, StreamFormat::Anthropic, sink,
                              network_error_text, "réponse du fournisseur trop longue"));
    auto* refused = std::get_if<HttpAnswer>(&r);
    if (refused == nullptr) return std::move(std::get<StreamedAnswer>(r));
    const std::string text = refused->overflow || refused->body_failure ? std::string() : utf8_lossy(refused->body);
    // Only a 400 whose text names the `fallbacks` member is retried. The member leaves the body
    // and the flag leaves the request headers together, so the second request asks for no fallback
    // at all.
    if (fallback && attempt == 0 && refused->status == 400 && text.find("fallbacks") != std::string::npos) {
      spdlog::info("Anthropic refuse le repli côté serveur : nouvel essai sans lui");
      body.erase("fallbacks");
      fallback = false;
      continue;
    }
    return std::unexpected(status_error_text(refused->status, mask_key(text, key)));
  }
}

}  // namespace vx::mindro
