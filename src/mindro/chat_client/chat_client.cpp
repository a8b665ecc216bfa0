/*
 * Runs HTTP exchanges over libcurl with bounds on size, time and silence, and words their
 * failures. send and send_streamed check the address and headers, set_options configures an easy
 * handle, and run_transfer drives it while on_header and on_body fill the Transfer they share. A
 * failure before any status line comes back as a TransportFailure; a later one travels inside the
 * HttpAnswer beside the status. The JSON helpers build on this and mask the key before quoting a
 * provider's text. error_kind_of reads a kind back out of those texts, so wording and
 * classification have to change together.
 */
#include "mindro/chat_client/chat_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/mask.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "base/url.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

// curl_global_init must run before other libcurl calls and once per process; call_once makes
// concurrent first requests wait for it.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Clock = std::chrono::steady_clock;

// State shared by the libcurl callbacks and the loop of run_transfer for one request. It must
// outlive the transfer, as libcurl holds a bare pointer to it.
struct Transfer {
  CURL* curl = nullptr;
  std::size_t success_cap = 0;
  std::size_t error_cap = 0;
  std::size_t cap = 0;
  // False until the first piece of body, when the status decides between the two caps.
  bool cap_known = false;
  bool overflow = false;
  bool head_seen = false;
  std::string body;
  std::string reason;
  // A streamed request: a 2xx body goes to the hooks.
  const StreamHooks* hooks = nullptr;
  bool streaming = false;
  bool refused = false;
  std::size_t received = 0;
  std::optional<Clock::time_point> last_body;  // when the last piece of body came
};

// Receives one header line per call. From "HTTP/1.1 404 Not Found" the text after the second space
// gives "Not Found"; a line such as "HTTP/2 200" without a reason leaves it empty. Returning
// anything but the full length would abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  // Each status line (a 100 Continue comes before the final one) replaces the reason phrase.
  if (line.starts_with("HTTP/")) {
    t->head_seen = true;
    auto sp = line.find(' ');
    auto sp2 = sp == std::string_view::npos ? sp : line.find(' ', sp + 1);
    t->reason.clear();
    if (sp2 != std::string_view::npos) {
      std::string_view r = line.substr(sp2 + 1);
      while (!r.empty() && (r.back() == '\r' || r.back() == '\n')) r.remove_suffix(1);
      t->reason = std::string(r);
    }
  }
  return size * n;
}

// Returning less than `len` makes libcurl end the transfer with CURLE_WRITE_ERROR. The flags in
// Transfer record why, so send_streamed can tell a deliberate end from a real failure.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // The headers are complete when the first body bytes arrive, so the final status is known here
  // and holds for the rest of the body.
  if (!t->cap_known) {
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    const bool success = status >= 200 && status <= 299;
    t->cap = success ? t->success_cap : t->error_cap;
    // An error body is collected even for a streamed request, so the caller can quote it in its
    // message.
    t->streaming = success && t->hooks != nullptr && t->hooks->on_bytes;
    t->cap_known = true;
  }
  // The chunk that would pass the cap is dropped and the transfer ends: never more than the cap
  // is held, or handed on.
  if (t->received + len > t->cap) {
    t->overflow = true;
    return 0;
  }
  t->received += len;
  // Starts the silence limit again; until it is first set, the wait for the first bytes applies
  // instead.
  t->last_body = Clock::now();
  if (t->streaming) {
    // Checked before the hook, so a piece that arrives after the stop is not handed on.
    if (t->hooks->stop && t->hooks->stop->requested()) return 0;
    if (!t->hooks->on_bytes(std::string_view(data, len))) {
      t->refused = true;
      return 0;
    }
    return len;
  }
  t->body.append(data, len);
  return len;
}

// One easy handle driven to its end by a multi handle of its own, so that the wait for the network
// can be bounded by the streamed request's silences and woken by its stop.
struct MultiRun {
  CURLcode result = CURLE_OK;
  // When set, it takes precedence over `result`, which then says nothing about how the transfer
  // ended.
  std::optional<TransportFailure::Kind> cut;  // the loop ended the transfer itself
};

// Loops over four steps: look at the stop, let libcurl work, collect the result if it is done,
// else wait for the network. Neither way of ending early passes through libcurl, so `cut` records
// them.
MultiRun run_transfer(CURL* c, Transfer& t) {
  MultiRun out;
  CURLM* m = curl_multi_init();
  if (m == nullptr) {
    out.result = CURLE_OUT_OF_MEMORY;
    return out;
  }
  curl_multi_add_handle(m, c);
  const StreamHooks* hooks = t.hooks;
  StopSignal* stop = hooks != nullptr ? hooks->stop.get() : nullptr;
  // curl_multi_wakeup may be called from another thread; it makes the poll below return early.
  if (stop != nullptr) stop->attach([m] { curl_multi_wakeup(m); });
  const auto started = Clock::now();
  constexpr auto kTurn = std::chrono::milliseconds(250);
  while (true) {
    // Tested at the top of each turn because a wake-up only ends the wait. This also finds a stop
    // requested before the wake function was attached.
    if (stop != nullptr && stop->requested()) {
      out.cut = TransportFailure::Kind::Stopped;
      break;
    }
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      out.result = CURLE_RECV_ERROR;
      break;
    }
    if (running == 0) {
      int queued = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
        // With a single handle in the multi handle, its DONE message holds the code the whole
        // transfer ended with.
        if (msg->msg == CURLMSG_DONE) out.result = msg->data.result;
      }
      break;
    }
    auto wait = kTurn;
    if (hooks != nullptr) {
      std::optional<Clock::time_point> deadline;
      // Two limits take turns: the wait for the first bytes counts from the start, the one between
      // pieces from the last piece. A limit of zero is off.
      if (!t.last_body && hooks->first_bytes.count() > 0) deadline = started + hooks->first_bytes;
      if (t.last_body && hooks->between.count() > 0) deadline = *t.last_body + hooks->between;
      if (deadline) {
        const auto now = Clock::now();
        if (now >= *deadline) {
          out.cut = TransportFailure::Kind::Stalled;
          break;
        }
        // The cast drops fractions, so 2.4 ms left would become 2 and the poll would return just
        // before the deadline; the added millisecond makes it 3. The wait stays at or below one
        // turn of 250 ms.
        wait = std::min(wait, std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - now) +
                                  std::chrono::milliseconds(1));
      }
    }
    curl_multi_poll(m, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  if (stop != nullptr) stop->detach();
  // The easy handle has to leave the multi handle before the latter is cleaned up.
  curl_multi_remove_handle(m, c);
  curl_multi_cleanup(m);
  // A stop noticed inside on_body shows up as a write error. It is renamed here, unless the cap or
  // the hook ended the transfer, as those two have flags of their own.
  if (!out.cut && stop != nullptr && stop->requested() && out.result == CURLE_WRITE_ERROR && !t.overflow &&
      !t.refused) {
    out.cut = TransportFailure::Kind::Stopped;
  }
  return out;
}

// libcurl calls this with the OpenSSL context before the handshake. The file's certificates are
// added to the store already there, and a file that cannot be loaded fails the transfer instead of
// being ignored.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* file) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (X509_STORE_load_file(store, static_cast<const char*>(file)) != 1) return CURLE_SSL_CACERT_BADFILE;
  return CURLE_OK;
}

// A header list whose lines are zeroed before they are freed.
struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    for (curl_slist* p = list; p != nullptr; p = p->next) {
      // The lines can hold an authorization key. explicit_bzero is used because a plain memset
      // just before a free may be optimized away.
      if (p->data != nullptr) explicit_bzero(p->data, std::strlen(p->data));
    }
    curl_slist_free_all(list);
  }
};

struct EasyHandle {
  CURL* curl = curl_easy_init();
  ~EasyHandle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

// Resolution and connection failures share one kind, as the user gets the same advice for both.
// Other codes become Other, and their message carries the detail.
TransportFailure::Kind kind_of(CURLcode rc) {
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: return TransportFailure::Kind::Timeout;
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return TransportFailure::Kind::Connect;
    default: return TransportFailure::Kind::Other;
  }
}

// Unicode lower case of a UTF-8 text for the label rules: ASCII letters and the accented capitals
// the provider texts can hold (É, È, À, Ç, ...) in the Latin-1 block.
std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xC3 && i + 1 < s.size()) {
      unsigned char d = static_cast<unsigned char>(s[i + 1]);
      // Within the C3 block a capital and its small letter are 0x20 apart: É is C3 89 and é is C3
      // A9. The range ends at 9E because 9F is ß, already a small letter.
      if (d >= 0x80 && d <= 0x9E && d != 0x97) d = static_cast<unsigned char>(d + 0x20);  // À..Þ but ×
      out += static_cast<char>(c);
      out += static_cast<char>(d);
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

void StopSignal::request() {
  // The flag is set before the wake-up, so a loop woken by it finds the request when it looks.
  flag_.store(true);
  std::function<void()> wake;
  {
    std::lock_guard lock(mu_);
    wake = wake_;
  }
  if (wake) wake();
}

void StopSignal::attach(std::function<void()> wake) {
  std::lock_guard lock(mu_);
  wake_ = std::move(wake);
}

void StopSignal::detach() {
  std::lock_guard lock(mu_);
  wake_ = nullptr;
}

namespace {

// Every option of one transfer to `target`, stopping at the first libcurl refuses (its code;
// CURLE_OK when all were taken).
CURLcode set_options(CURL* c, const std::string& target, const HttpRequest& request, Transfer& t, curl_slist* headers,
                     char* errbuf, long timeout_ms, bool no_proxy, const std::optional<std::string>& ca) {
  CURLcode setup = CURLE_OK;
  // Keeps the first code that is not CURLE_OK. Later options are still applied, but their codes do
  // not replace it.
  auto set = [&](CURLcode rc) {
    if (setup == CURLE_OK) setup = rc;
  };
  set(curl_easy_setopt(c, CURLOPT_URL, target.c_str()));
  set(curl_easy_setopt(c, CURLOPT_VERBOSE, 0L));
  set(curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set(curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"));
  set(curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms));
  set(curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers));
  set(curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header));
  set(curl_easy_setopt(c, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body));
  set(curl_easy_setopt(c, CURLOPT_WRITEDATA, &t));
  // Keys travel only in headers; a proxy sees them only inside the TLS tunnel of https.
  if (no_proxy) set(curl_easy_setopt(c, CURLOPT_PROXY, ""));
  // libcurl keeps the pointer given as the context data and does not copy the path, so `ca` must
  // stay alive until the transfer ends.
  if (ca) {
    // With OpenSSL the extra authorities join the system's store. A TLS backend without that hook
    // (GnuTLS) reads them as its bundle file instead, the system's certificate folder still
    // searched; either way nothing is verified less.
    if (curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca) == CURLE_OK) {
      set(curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, const_cast<char*>(ca->c_str())));
    } else {
      set(curl_easy_setopt(c, CURLOPT_CAINFO, ca->c_str()));
    }
  }
  // The body is not copied either: `request` has to outlive the transfer. The explicit size lets
  // it hold zero bytes, where libcurl would otherwise measure it as a C string.
  if (request.method == "POST") {
    set(curl_easy_setopt(c, CURLOPT_POST, 1L));
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data()));
    set(curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size())));
  } else if (request.method != "GET") {
    set(curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str()));
  }
  return setup;
}

}  // namespace

// Without hooks the body is collected in the returned answer, whatever its status.
Expected<Expected<HttpAnswer, TransportFailure>, MindroError> HttpClient::send(HttpRequest request) const {
  return send_streamed(std::move(request), StreamHooks{});
}

// The outer error means the request could not be set up. The inner one is a transport failure with
// no usable status. An answer may still be incomplete, so callers have to look at body_failure,
// overflow and refused before using its body.
Expected<Expected<HttpAnswer, TransportFailure>, MindroError> HttpClient::send_streamed(HttpRequest request,
                                                                                        StreamHooks hooks) const {
  global_init();
  // A stop that came earlier ends here, before anything is sent.
  if (hooks.stop && hooks.stop->requested()) {
    return Expected<HttpAnswer, TransportFailure>(std::unexpect,
                                                  TransportFailure{TransportFailure::Kind::Stopped, "arrêté"});
  }
  // One parse decides: libcurl is handed the serialization of the address every rule was checked
  // on, never the typed text, which its own parser could read as another host or port.
  auto parsed = parse_url(request.url);
  if (!parsed || authority_holds_backslash(request.url)) {
    return Expected<HttpAnswer, TransportFailure>(std::unexpect,
                                                  TransportFailure{TransportFailure::Kind::Other, "URL refusée"});
  }
  const std::string target = parsed->href();
  EasyHandle easy;
  if (easy.curl == nullptr) return std::unexpected(MindroError::internal("http client: curl_easy_init failed"));
  CURL* c = easy.curl;
  Transfer t;
  t.curl = c;
  t.success_cap = request.success_cap;
  t.error_cap = request.error_cap;
  // One hook or limit is enough to make run_transfer watch the silences and the stop; without
  // on_bytes the body is still collected.
  const bool streamed =
      static_cast<bool>(hooks.on_bytes) || hooks.stop || hooks.first_bytes.count() > 0 || hooks.between.count() > 0;
  if (streamed) t.hooks = &hooks;
  char errbuf[CURL_ERROR_SIZE] = {0};
  HeaderList headers;
  for (const auto& line : request.headers) {
    // A line break inside a value would start a header of its own.
    if (line.view().find_first_of("\r\n") != std::string_view::npos) {
      return std::unexpected(MindroError::internal("http client: header line holds a line break"));
    }
    // libcurl copies the line into the list, and HeaderList wipes that copy when this function
    // returns, by whichever path.
    headers.list = curl_slist_append(headers.list, line.c_str());
  }
  // No "Expect: 100-continue" round trip before large bodies.
  headers.list = curl_slist_append(headers.list, "Expect:");
  const std::optional<std::string> ca = extra_ca_file();

  const CURLcode setup = set_options(c, target, request, t, headers.list, errbuf, static_cast<long>(timeout_.count()),
                                     proxy_ == Proxy::None, ca);
  if (setup != CURLE_OK)
    return std::unexpected(MindroError::internal(fmt::format("http client: {}", curl_easy_strerror(setup))));

  const MultiRun run = run_transfer(c, t);
  const CURLcode rc = run.result;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A write error caused by the cap or by the hook is an expected end, reported through the flags
  // `overflow` and `refused`. Other non-zero codes, and a cut by the loop, count as failures.
  const bool failed = run.cut || (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && (t.overflow || t.refused)));
  std::optional<TransportFailure> failure;
  if (run.cut) {
    failure = TransportFailure{*run.cut, *run.cut == TransportFailure::Kind::Stopped ? "arrêté" : "silence"};
  } else if (failed) {
    // The error buffer holds the more precise text, but libcurl does not fill it for every code,
    // hence the general text as a second choice.
    failure =
        TransportFailure{kind_of(rc), errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc))};
  }
  // Once a status line has come, the failure goes along with the answer. A connection lost after a
  // 200 and 5000 bytes gives status 200, body_bytes 5000 and a body_failure.
  if (failed && (status == 0 || !t.head_seen)) {
    return Expected<HttpAnswer, TransportFailure>(std::unexpect, std::move(*failure));
  }
  HttpAnswer a;
  a.status = static_cast<int>(status);
  a.reason = std::move(t.reason);
  a.overflow = t.overflow;
  a.refused = t.refused;
  // Counts streamed bytes too, so it can be large while `body` is empty.
  a.body_bytes = t.received;
  a.body = std::move(t.body);
  a.body_failure = std::move(failure);
  return Expected<HttpAnswer, TransportFailure>(std::move(a));
}

// The proxy is left out, as it may be unable to reach a server on the user's own machine or
// network.
Result<HttpClient> local_http_client(std::uint64_t timeout_secs) {
  return HttpClient(std::chrono::seconds(timeout_secs), HttpClient::Proxy::None);
}

// The 300 seconds bound the whole transfer, the reading of a streamed answer included.
Result<HttpClient> cloud_http_client(bool bypass_proxy) {
  return HttpClient(std::chrono::seconds(300), bypass_proxy ? HttpClient::Proxy::None : HttpClient::Proxy::System);
}

Result<HttpClient> task_http_client() { return HttpClient(std::chrono::seconds(120), HttpClient::Proxy::System); }

namespace {

// Whether the bytes are well-formed UTF-8; ASCII runs are checked eight bytes at a time.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    if (i + 8 <= n) {
      std::uint64_t w;
      // memcpy reads the eight bytes without requiring an aligned address.
      std::memcpy(&w, p + i, 8);
      // ASCII bytes have their top bit clear, so one test clears eight of them. With one bit set,
      // the bytes are examined singly from the same position.
      if ((w & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // C0 and C1 could only begin overlong forms, and F5 and above lie past U+10FFFF, so none of
    // them may start a sequence.
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return false;
    // A sequence cut by the end of the text is invalid, and the reads below stay within the
    // bounds.
    if (i + len > n) return false;
    unsigned char d = p[i + 1];
    if ((d & 0xC0) != 0x80) return false;
    // Limits on the second byte: E0 and F0 refuse overlong forms, ED refuses the surrogates U+D800
    // to U+DFFF, and F4 refuses code points above U+10FFFF.
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) {
      return false;
    }
    for (std::size_t k = 2; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

std::string utf8_lossy(std::string_view s) {
  // Well-formed text, the usual case, is copied in one go without the slower walk below.
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    char32_t min = 0;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      min = 0x10000;
    }
    // Counts the bytes that form a possible beginning of a sequence. For E2 82 41 it reaches 2, so
    // one mark replaces E2 82 and the 41 is then read as "A".
    std::size_t ok_len = 0;
    if (len > 0) {
      char32_t cp = c & (0xFF >> (len + 1));
      ok_len = 1;
      for (std::size_t k = 1; k < len && i + k < s.size(); ++k) {
        auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) break;
        // Overlong, surrogate and out-of-range prefixes are invalid at the second byte.
        if (k == 1 && ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F) || (c == 0xF0 && d < 0x90) ||
                       (c == 0xF4 && d > 0x8F))) {
          break;
        }
        cp = (cp << 6) | (d & 0x3F);
        ++ok_len;
      }
      (void)min;
      if (ok_len == len) {
        out.append(s.substr(i, len));
        i += len;
        continue;
      }
    }
    out += "\xEF\xBF\xBD";  // one replacement per maximal invalid prefix
    // A byte that cannot start a sequence has ok_len 0, and stepping by at least one keeps the
    // loop moving.
    i += ok_len > 0 ? ok_len : 1;
  }
  return out;
}

// Counts code points, not bytes, so a cut does not split a character: the first 2 of "été" take 3
// bytes. Lengths come from the lead byte alone, so the text should be valid UTF-8, as utf8_lossy
// returns it.
std::string first_scalars(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    i = std::min(text.size(), i + len);
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string mask_key(std::string_view text, const SecretString* key) {
  // Without a key there is nothing to look for, and the text is returned as it is.
  if (key == nullptr || key->empty()) return std::string(text);
  return mask_secret(text, key->view(), "[clé masquée]");
}

// error_kind_of searches these texts for "401", "403", "429" and the opening words of the server
// error, so rewording them can change the kind reported. `body` is quoted only for statuses
// without a text of their own, and the caller masks the key in it beforehand.
MindroError status_error_text(int status, std::string_view body) {
  auto cloud = [](std::string m) { return MindroError{MindroError::Kind::CloudProvider, std::move(m)}; };
  if (status == 401 || status == 403) {
    return cloud("Clé API refusée par le fournisseur (401/403). Vérifiez que votre clé est valide et active.");
  }
  if (status == 429) return cloud("Limite de débit ou quota atteint (429). Patientez puis réessayez.");
  if (status >= 500 && status <= 599) {
    return cloud(fmt::format("Le fournisseur a renvoyé une erreur serveur ({}).", status));
  }
  return cloud(fmt::format("Le fournisseur a répondu {} : {}", status, first_scalars(body, 200)));
}

// Except for the stop, each text contains "réseau" or "délai" in some letter case, which is how
// error_kind_of recognizes a network failure.
MindroError network_error_text(const TransportFailure& failure) {
  auto cloud = [](std::string m) { return MindroError{MindroError::Kind::CloudProvider, std::move(m)}; };
  switch (failure.kind) {
    case TransportFailure::Kind::Timeout: return cloud("Délai dépassé en contactant le fournisseur cloud.");
    case TransportFailure::Kind::Connect:
      return cloud("Réseau indisponible : impossible de joindre le fournisseur cloud.");
    case TransportFailure::Kind::Stalled:
      return cloud("Délai dépassé : le fournisseur cloud n'envoie plus rien, la réponse est interrompue.");
    case TransportFailure::Kind::Stopped: return cloud("Réponse arrêtée.");
    case TransportFailure::Kind::Other: break;
  }
  return cloud("Erreur réseau lors de l'appel cloud.");
}

// Uses ProviderUnavailable throughout. A time-out or failed connection suggests checking that the
// server runs, while other failures quote libcurl's message.
MindroError local_server_error(std::string_view base_url, const TransportFailure& failure) {
  if (failure.kind == TransportFailure::Kind::Stalled) {
    return {MindroError::Kind::ProviderUnavailable,
            fmt::format("Ollama sur {} n'envoie plus rien : la réponse est interrompue.", base_url)};
  }
  if (failure.kind == TransportFailure::Kind::Stopped)
    return {MindroError::Kind::ProviderUnavailable, "Réponse arrêtée."};
  if (failure.kind == TransportFailure::Kind::Timeout || failure.kind == TransportFailure::Kind::Connect) {
    return {MindroError::Kind::ProviderUnavailable,
            fmt::format("Ollama injoignable sur {}. Vérifiez qu'Ollama est lancé (icône dans la barre des tâches, ou "
                        "`ollama serve`).",
                        base_url)};
  }
  return {MindroError::Kind::ProviderUnavailable, fmt::format("Ollama : {}", failure.message)};
}

Result<JsonAnswer> read_json_answer(const HttpAnswer& answer) {
  // A cut or oversized body is reported as such before the parse, which would only call it
  // unreadable.
  if (answer.body_failure) return std::unexpected(network_error_text(*answer.body_failure));
  if (answer.overflow) {
    return std::unexpected(
        MindroError{MindroError::Kind::CloudProvider,
                    fmt::format("réponse du fournisseur trop longue (plus de {} octets)", kCloudAnswerCap)});
  }
  // Valid bytes are parsed in place; only a body with invalid UTF-8 pays for a repaired copy.
  auto parsed = is_valid_utf8(answer.body) ? parse_json(answer.body) : parse_json(utf8_lossy(answer.body));
  if (!parsed) {
    return std::unexpected(
        MindroError{MindroError::Kind::CloudProvider, "réponse du fournisseur illisible (JSON attendu)"});
  }
  return JsonAnswer{std::move(*parsed), answer.body_bytes};
}

// `cap` serves only the message. The limit itself was applied during the transfer, so it should be
// the one the request was sent with.
Result<std::string> read_answer_body(const HttpAnswer& answer, std::size_t cap) {
  if (answer.body_failure) {
    return std::unexpected(MindroError{MindroError::Kind::ProviderUnavailable,
                                       fmt::format("lecture de la réponse : {}", answer.body_failure->message)});
  }
  if (answer.overflow) {
    return std::unexpected(MindroError{MindroError::Kind::ProviderUnavailable,
                                       fmt::format("réponse trop longue (plus de {} octets)", cap)});
  }
  return utf8_lossy(answer.body);
}

Result<HttpRequest> cloud_post_request(std::string_view url, const SecretString* key, bool openrouter_headers) {
  // An address libcurl would refuse or read differently is never sent anything.
  if (!parse_url(url) || authority_holds_backslash(url)) return std::unexpected(network_error_text(TransportFailure{}));
  HttpRequest req;
  req.method = "POST";
  req.url = std::string(url);
  // A null key means a server without authentication, and no authorization header is sent.
  if (key != nullptr) {
    std::string line = "authorization: Bearer ";
    line += key->view();
    req.headers.emplace_back(line);  // wipes `line`
  }
  if (openrouter_headers) {
    req.headers.emplace_back(fmt::format("http-referer: {}", openrouter_referer()));
    req.headers.emplace_back(fmt::format("x-title: {}", kOpenRouterTitle));
  }
  return req;
}

Result<JsonAnswer> post_json_with(const HttpClient& client, std::string_view url, const SecretString* key,
                                  const Json& body, bool openrouter_headers) {
  VX_TRY(auto req, cloud_post_request(url, key, openrouter_headers));
  VX_TRY(auto answer, send_json(client, std::move(req), body, network_error_text));
  if (answer.status < 200 || answer.status > 299) {
    // A body that is incomplete is not quoted. Masking comes before the cut to 200 code points,
    // which could otherwise leave part of a key that no longer matches.
    std::string text = answer.overflow || answer.body_failure ? std::string() : utf8_lossy(answer.body);
    return std::unexpected(status_error_text(answer.status, mask_key(text, key)));
  }
  return read_json_answer(answer);
}

Result<JsonAnswer> post_json(std::string_view url, const SecretString* key, const Json& body, bool openrouter_headers,
                             bool bypass_proxy) {
  VX_TRY(auto client, cloud_http_client(bypass_proxy));
  return post_json_with(client, url, key, body, openrouter_headers);
}

// Allows a key over https to any host, and over other schemes only to this machine: localhost,
// 127.x.x.x or ::1. An address that cannot be parsed is refused.
bool may_send_key(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return false;
  if (u->scheme == "https") return true;
  std::string_view host = u->host ? std::string_view(*u->host) : std::string_view();
  // The brackets around an IPv6 host are removed so that the address parser sees the bare address.
  if (host.starts_with('[')) host.remove_prefix(1);
  if (host.ends_with(']')) host.remove_suffix(1);
  if (equal_ignoring_ascii_case(host, "localhost")) return true;
  if (host.find(':') == std::string_view::npos) {
    auto v4 = parse_ipv4_address(host);
    return v4 && host.find_first_not_of("0123456789.") == std::string_view::npos && (*v4 >> 24) == 127;
  }
  auto v6 = parse_ipv6_address(host);
  if (!v6) return false;
  for (int i = 0; i < 7; ++i) {
    if ((*v6)[static_cast<std::size_t>(i)] != 0) return false;
  }
  return (*v6)[7] == 1;
}

// Sorts cloud errors by their text, and the first match wins, so the order of the tests is part of
// the result.
std::string error_kind_of(const MindroError& error) {
  using K = MindroError::Kind;
  if (error.kind == K::InvalidInput) return "invalid_input";
  if (error.kind == K::ApiKeyMissing) return "api_key_missing";
  if (error.kind != K::CloudProvider) return "internal";
  const std::string& t = error.message;
  if (t.find("401") != std::string::npos || t.find("403") != std::string::npos) return "auth";
  if (t.find("429") != std::string::npos) return "rate_limit";
  if (t.starts_with("Le fournisseur a renvoyé une erreur serveur")) return "server";
  // Lower case lets "Réseau" at the start of a sentence match as well; the accented capitals need
  // unicode_lower, as ASCII folding would leave "É" alone.
  const std::string l = unicode_lower(t);
  if (l.find("réseau") != std::string::npos || l.find("délai") != std::string::npos) return "network";
  // The rejected-key text also contains "refus", so this test has to stay after the one for 401
  // and 403.
  if (l.find("refus)") != std::string::npos) return "refusal";
  if (l.find("trop longue") != std::string::npos) return "too_large";
  if (l.find("illisible") != std::string::npos || l.find("invalides") != std::string::npos) return "bad_response";
  return "cloud_error";
}

// Recognizes the server's refusal by its wording, in any ASCII letter case.
bool lacks_tool_support(std::string_view text) {
  return ascii_lower(text).find("does not support tools") != std::string::npos;
}

}  // namespace vx::mindro
