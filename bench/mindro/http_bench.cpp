// The cloud POST fetching a 4 MiB JSON answer from a loopback TLS server, against a bare libcurl
// transfer of the same answer into a string followed by the same JSON parse. The difference is
// what the helper adds: its own transfer set-up, the per-chunk cap check and the UTF-8 pass.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

#include "base/json.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "support/https_server.hpp"
#include "support/ratio_main.hpp"

namespace {

// The phrase is 57 characters but 62 bytes in UTF-8, since five letters are accented. The loop
// stops at the first multiple of 62 that reaches 4194304 - 256 = 4194048, which is 67646 phrases
// or 4194052 bytes, and so leaves 252 bytes below 4 MiB for the JSON around the text.
std::string answer_body() {
  std::string text;
  const std::string phrase = "Une réponse ordinaire, avec des accents : été, où, Noël. ";
  while (text.size() < 4 * 1024 * 1024 - 256) text += phrase;
  vx::Json j{
      {"id", "chatcmpl-1"},
      {"choices",
       vx::Json::array({vx::Json{{"message", {{"role", "assistant"}, {"content", text}}}, {"finish_reason", "stop"}}})},
      {"usage", {{"prompt_tokens", 10}, {"completion_tokens", 20}}}};
  std::string body = vx::write_json(j);
  // The minimum means this can shorten the body but never pad it. A cut would remove the closing
  // brackets and make the parse fail, so the filler above has to stay small enough for the whole
  // document to fit the cap.
  body.resize(std::min<std::size_t>(body.size(), vx::mindro::kCloudAnswerCap), ' ');
  return body;
}

// Members are initialised in declaration order, so the server and the body both exist when the
// constructor registers the route.
struct Setup {
  vx::test::HttpsServer server;
  std::string body = answer_body();
  Setup() {
    server.route("/v1/chat/completions", {200, body, {}});
    vx::mindro::set_endpoints_for_tests(std::nullopt, std::nullopt, server.ca_file());
  }
};

// Built on the first call and then shared by both benchmarks, which call it before their loops, so
// making the body and starting the server are not timed.
Setup& setup() {
  static Setup s;
  return s;
}

// The same trust as the helper: the system's authorities plus the run's.
CURLcode add_run_ca(CURL*, void* ssl_ctx, void* file) {
  X509_STORE_load_file(SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)), static_cast<const char*>(file));
  return CURLE_OK;
}

// libcurl delivers the answer in pieces, so each is appended; returning any count other than size
// * n would abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

void BM_BareCurl(benchmark::State& state) {
  auto& s = setup();
  const std::string url = s.server.url("/v1/chat/completions");
  const std::string request = R"({"model":"m"})";
  for (auto _ : state) {
    // A new handle for each iteration means a new connection and TLS handshake each time, which
    // are part of the baseline's cost.
    CURL* c = curl_easy_init();
    std::string out;
    curl_slist* h = curl_slist_append(nullptr, "content-type: application/json");
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_run_ca) == CURLE_OK) {
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(s.server.ca_file().c_str()));
    } else {
      // Reached when libcurl's TLS backend does not support the context callback; the run's file
      // then replaces the default authorities instead of adding to them.
      curl_easy_setopt(c, CURLOPT_CAINFO, s.server.ca_file().c_str());
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    // libcurl keeps this pointer without copying the text, so the request string must outlive the
    // transfer; it is declared outside the loop.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    if (curl_easy_perform(c) != CURLE_OK) state.SkipWithError("transfer");
    // The header list is also used by reference and may be freed only once the transfer is over.
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    auto j = vx::parse_json(out);
    if (!j) state.SkipWithError("parse");
    benchmark::DoNotOptimize(j);
  }
  // Counts only the JSON body, without headers or TLS overhead, and the same way in both
  // benchmarks, so their throughputs compare directly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}

void BM_PostJson(benchmark::State& state) {
  auto& s = setup();
  const std::string url = s.server.url("/v1/chat/completions");
  const vx::Json request{{"model", "m"}};
  for (auto _ : state) {
    auto r = vx::mindro::post_json(url, nullptr, request, false, true);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.body.size()));
}

}  // namespace

BENCHMARK(BM_BareCurl)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PostJson)->Unit(benchmark::kMillisecond)->MinTime(1.0);

VX_BENCH_RATIO_MAIN({{"BM_PostJson", "BM_BareCurl"}})
