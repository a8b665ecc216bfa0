/*
 * Finds, fetches, verifies and installs a newer build of the executable. Updater::check gets the
 * manifest through https_get, and parse_manifest turns it into an UpdateOffer. Updater::download
 * fetches the package that the offer names and checks its signature, and Updater::install puts the
 * bytes in place of the executable. UpdaterCommands splits this into separate calls: it keeps the
 * offer, and later its package, under a numeric rid in a map guarded by a mutex. The calls must
 * come in the order check, download, install, because install accepts only a VerifiedPackage and
 * download makes one only after the signature check.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>
#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <thread>

#include "base/try.hpp"
#include "platform/fs_util.hpp"
#include "platform/paths.hpp"
#include "shell/minisign.hpp"
#include "shell/policy.hpp"

namespace vx::shell {

namespace {

// UpdaterCommands hands on the message without the kind, so the shared prefix is what tells a
// reader there which component failed.
UpdateError err(UpdateErrorKind k, std::string m) { return UpdateError{k, "mise à jour : " + std::move(m)}; }

bool is_https(std::string_view url) {
  auto u = parse_url(url);
  return u && u->scheme == "https" && !u->host.empty();
}

// Accepts the signature as plain minisig text or as its base64. Failed base64 leaves `out` empty,
// which then fails the same prefix test as base64 of something else, so both end in one Manifest
// error.
Expected<std::string, UpdateError> signature_text(std::string_view field) {
  constexpr std::string_view kUntrusted = "untrusted comment:";
  if (field.starts_with(kUntrusted)) return std::string(field);
  // The usual form in a manifest: the .minisig file as base64.
  auto bytes = decode_base64(field);
  std::string out = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
  if (!std::string_view(out).starts_with(kUntrusted)) {
    return std::unexpected(err(UpdateErrorKind::Manifest, "signature illisible"));
  }
  return out;
}

struct Transfer {
  std::string body;
  std::size_t cap = 0;
  bool too_large = false;
  const DownloadProgress* progress = nullptr;
};

std::size_t on_data(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  // The cap is inclusive. With a cap of 1048576 and 1040000 bytes held, a chunk of 16384 would
  // make 1056384 and is refused, while one of 8576 lands exactly on the cap and is kept. This also
  // covers replies whose length the server never announced.
  if (t->body.size() + len > t->cap) {
    // curl reports the short return as a plain write error, so this flag is how https_get tells an
    // oversized reply from a network failure.
    t->too_large = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, len);
  return len;
}

int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The callback may be an empty std::function, the default argument, and calling that would
  // throw. Calls before the first byte arrives are skipped.
  if (t->progress && *t->progress && now > 0) {
    (*t->progress)(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(std::max<curl_off_t>(total, 0)));
  }
  // Any non-zero value would make curl abort the transfer.
  return 0;
}

// Frees the handle on every return path of https_get.
struct CurlHandle {
  CURL* h = curl_easy_init();
  ~CurlHandle() {
    if (h) curl_easy_cleanup(h);
  }
};

}  // namespace

Expected<std::optional<UpdateOffer>, UpdateError> parse_manifest(std::string_view text, std::string_view target,
                                                                 const Version& current) {
  auto parsed = parse_json(text);
  if (!parsed)
    return std::unexpected(err(UpdateErrorKind::Manifest, "manifeste illisible : " + parsed.error().message));
  const Json& m = *parsed;
  if (!m.is_object()) return std::unexpected(err(UpdateErrorKind::Manifest, "manifeste illisible"));
  // A key with a value that is not a string counts as absent, so a numeric version gives the same
  // error as a missing one.
  auto text_of = [&](const Json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto vtext = text_of(m, "version");
  if (!vtext) return std::unexpected(err(UpdateErrorKind::Manifest, "manifeste sans version"));
  auto version = parse_version_text(*vtext);
  if (!version) return std::unexpected(err(UpdateErrorKind::Manifest, version.error()));
  // Compared before a package is looked up, so a manifest that is not newer yields no offer even
  // when it lists nothing for this platform. With 1.0.3 running, an offered 1.0.3 compares as 0
  // and stops here.
  if (compare_versions(*version, current) <= 0) return std::optional<UpdateOffer>{};

  const Json* entry = nullptr;
  if (auto p = m.find("platforms"); p != m.end() && p->is_object()) {
    if (auto e = p->find(std::string(target)); e != p->end() && e->is_object()) entry = &*e;
  }
  // Also reached when "platforms" exists but has no object for this target: the top-level package
  // then serves as fallback.
  if (!entry && m.contains("url") && m.contains("signature")) entry = &m;
  if (!entry) return std::unexpected(err(UpdateErrorKind::Manifest, "aucun paquet pour " + std::string(target)));
  auto url = text_of(*entry, "url");
  auto sig = text_of(*entry, "signature");
  if (!url || url->empty() || !sig || sig->empty()) {
    return std::unexpected(err(UpdateErrorKind::Manifest, "paquet sans adresse ou sans signature"));
  }
  // Refused here already, so an offer never carries an address that https_get would reject at
  // download.
  if (!is_https(*url)) return std::unexpected(err(UpdateErrorKind::Insecure, "adresse non https refusée : " + *url));
  VX_TRY(auto signature, signature_text(*sig));

  UpdateOffer o;
  o.version = std::move(*version);
  o.date = text_of(m, "pub_date").value_or("");
  o.notes = text_of(m, "notes").value_or("");
  o.url = std::move(*url);
  o.signature = std::move(signature);
  o.raw = m;
  return o;
}

Expected<std::string, UpdateError> https_get(const UpdaterSettings& s, const std::string& url, std::size_t cap,
                                             const DownloadProgress& progress) {
  if (!is_https(url)) return std::unexpected(err(UpdateErrorKind::Insecure, "adresse non https refusée : " + url));
  static std::once_flag once;
  // libcurl's global setup has to come before the first handle, and call_once keeps concurrent
  // first requests from running it twice.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CurlHandle c;
  if (!c.h) return std::unexpected(err(UpdateErrorKind::Network, "libcurl indisponible"));
  Transfer t;
  t.cap = cap;
  t.progress = &progress;
  // Zeroed so that an empty first character later means curl wrote no detail, and the generic text
  // for the code is used instead.
  char errbuf[CURL_ERROR_SIZE] = {0};
  const std::string agent = "VALTRIX/" + s.current_version;
  curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
  // https only, also for every redirection the server asks for.
  curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 makes curl match the certificate against the host name; VERIFYPEER alone checks only the
  // chain.
  curl_easy_setopt(c.h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c.h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (s.ca_file) curl_easy_setopt(c.h, CURLOPT_CAINFO, s.ca_file->c_str());
  curl_easy_setopt(c.h, CURLOPT_USERAGENT, agent.c_str());
  // Keeps curl from using signals for its timeouts, which matters because requests run on pool
  // threads.
  curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, s.connect_timeout_s);
  // Together with LOW_SPEED_TIME this ends stalled transfers. No limit on total time is set, so a
  // large package on a slow but steady line can still finish.
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, s.stall_timeout_s);
  // Stops early when the server announces too large a size; on_data enforces the same cap on the
  // bytes received.
  curl_easy_setopt(c.h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(cap));
  curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c.h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c.h, CURLOPT_XFERINFODATA, &t);
  // curl calls the progress function only when this is switched off.
  curl_easy_setopt(c.h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);

  const CURLcode rc = curl_easy_perform(c.h);
  // Tested before the other codes, since a transfer ended by on_data would otherwise be reported
  // as a network error.
  if (t.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(
        err(UpdateErrorKind::TooLarge, "réponse trop volumineuse (plus de " + std::to_string(cap) + " octets)"));
  }
  // Read as a refused redirect because is_https has already accepted the first address.
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
    return std::unexpected(err(UpdateErrorKind::Insecure, "redirection non https refusée"));
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? errbuf : curl_easy_strerror(rc);
    return std::unexpected(err(UpdateErrorKind::Network, "échec du téléchargement : " + detail));
  }
  long status = 0;
  curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &status);
  // curl returns CURLE_OK for a 404 too, so without this test an error page would be handed on as
  // a manifest or package.
  if (status < 200 || status > 299) {
    return std::unexpected(err(UpdateErrorKind::Network, "réponse HTTP " + std::to_string(status)));
  }
  return std::move(t.body);
}

UpdaterSettings updater_settings(const AppContext& ctx) {
  UpdaterSettings s;
  const Json& u = ctx.config.plugins.at("updater");
  // Only the first endpoint is used. A missing key makes at() throw here instead of giving an
  // UpdateError; fields not set below keep their defaults.
  s.endpoint = u.at("endpoints").at(0).get<std::string>();
  s.public_key = u.at("pubkey").get<std::string>();
  s.current_version = ctx.config.version;
  return s;
}

// s_ is declared before current_, so the version is parsed from the settings already moved in. A
// parse failure is stored, and check, download and install each report it as a Version error.
Updater::Updater(UpdaterSettings settings)
    : s_(std::move(settings)), current_(parse_version_text(s_.current_version)) {}

Expected<void, UpdateError> Updater::check_newer(const Version& offered) const {
  if (!current_) return std::unexpected(err(UpdateErrorKind::Version, current_.error()));
  if (compare_versions(offered, *current_) <= 0) {
    return std::unexpected(err(UpdateErrorKind::Version,
                               "la version " + offered.text() + " n'est pas plus récente que " + current_->text()));
  }
  return {};
}

Expected<std::optional<UpdateOffer>, UpdateError> Updater::check() const {
  if (!current_) return std::unexpected(err(UpdateErrorKind::Version, current_.error()));
  VX_TRY(auto body, https_get(s_, s_.endpoint, s_.max_manifest_bytes));
  return parse_manifest(body, s_.target, *current_);
}

Expected<VerifiedPackage, UpdateError> Updater::download(const UpdateOffer& offer,
                                                         const DownloadProgress& progress) const {
  // Runs before the request, so an offer that is not newer costs no download.
  VX_CHECK(check_newer(offer.version));
  VX_TRY(auto body, https_get(s_, offer.url, s_.max_package_bytes, progress));
  // The whole body is in memory and is verified before it is moved into the package, so bytes that
  // fail never become a VerifiedPackage.
  auto comment = verify_minisign(s_.public_key, offer.signature, body);
  if (!comment) return std::unexpected(err(UpdateErrorKind::Signature, "paquet refusé : " + comment.error()));
  return VerifiedPackage(std::move(body), offer.version, std::move(*comment));
}

Expected<void, UpdateError> Updater::install(const VerifiedPackage& package) const {
  // Checked again because a package can be held for some time between download and install.
  VX_CHECK(check_newer(package.version()));
  if (package.bytes().empty()) return std::unexpected(err(UpdateErrorKind::Install, "paquet vide"));
  const std::filesystem::path target =
      s_.install_path.empty() ? platform::executable_path().value_or(std::filesystem::path()) : s_.install_path;
  if (target.empty()) return std::unexpected(err(UpdateErrorKind::Install, "exécutable introuvable"));
  const auto fail = [&](const std::string& why) {
    return std::unexpected(err(UpdateErrorKind::Install, "installation impossible (" + target.string() + ") : " + why));
  };
  // Used when stat fails, for instance because nothing exists at the target yet.
  mode_t mode = 0755;
  struct stat st{};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return fail("ce n'est pas un fichier");
    // Drops the file type and keeps the permission bits: 0100755 becomes 0755. The new executable
    // thus gets the old one's mode.
    mode = st.st_mode & 07777;
  }
  // A name of its own beside the executable, so that the rename stays within one file system.
  unsigned char rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  // Two hex digits for each of the 8 bytes plus the terminating NUL, 17 in all.
  char hex[sizeof rnd * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, rnd, sizeof rnd);
  const std::filesystem::path pending = target.parent_path() / ("." + target.filename().string() + ".maj-" + hex);
  if (auto ec = platform::write_file_durably(target, pending, package.bytes(), mode)) {
    // The overload with an error_code does not throw, so a failed removal cannot hide the write
    // error reported below.
    std::error_code ignored;
    std::filesystem::remove(pending, ignored);  // nothing left beside the old executable
    return fail(ec.message());
  }
  return {};
}

UpdaterCommands::UpdaterCommands(UpdaterSettings settings) : updater_(std::move(settings)) {}

Expected<Json, std::string> UpdaterCommands::check() const {
  auto offer = updater_.check();
  if (!offer) return std::unexpected(offer.error().message);
  // A null Json: no newer version, and no rid is handed out.
  if (!*offer) return Json();
  Json reply{{"rid", 0},
             {"currentVersion", updater_.settings().current_version},
             {"version", (*offer)->version.text()},
             {"date", (*offer)->date},
             {"body", (*offer)->notes},
             {"rawJson", (*offer)->raw}};
  std::lock_guard lock(state_->mu);
  const int id = state_->next_rid++;
  reply["rid"] = id;
  // Moved last, because the reply above is built from the same offer. The package stays null until
  // a download succeeds.
  state_->pending[id] = Pending{std::move(**offer), nullptr};
  return reply;
}

Expected<void, std::string> UpdaterCommands::download(int rid) const { return run(rid, true, false); }
Expected<void, std::string> UpdaterCommands::install(int rid) const { return run(rid, false, true); }
Expected<void, std::string> UpdaterCommands::download_and_install(int rid) const { return run(rid, true, true); }

// Shared body of the three commands. The lock covers only the map accesses, never the download or
// the install, so a slow transfer does not block other calls; offer and package are therefore
// copied out first.
Expected<void, std::string> UpdaterCommands::run(int rid, bool fetch, bool put_in_place) const {
  std::optional<UpdateOffer> offer;
  std::shared_ptr<const VerifiedPackage> package;
  {
    std::lock_guard lock(state_->mu);
    auto it = state_->pending.find(rid);
    if (it == state_->pending.end()) return std::unexpected("mise à jour : offre inconnue");
    offer = it->second.offer;
    package = it->second.package;
  }
  if (fetch) {
    auto got = updater_.download(*offer);
    if (!got) return std::unexpected(got.error().message);
    package = std::make_shared<const VerifiedPackage>(std::move(*got));
    std::lock_guard lock(state_->mu);
    // Looked up again because another call may have installed and erased this rid during the
    // download. The local package stays usable either way.
    if (auto it = state_->pending.find(rid); it != state_->pending.end()) it->second.package = package;
  }
  if (put_in_place) {
    // Reached by a plain install whose rid has no finished download.
    if (!package) return std::unexpected("mise à jour : paquet non téléchargé");
    if (auto r = updater_.install(*package); !r) return std::unexpected(r.error().message);
    std::lock_guard lock(state_->mu);
    // Erased only after success, so a failed install can be retried with the same rid and its
    // stored package. Afterwards the rid is unknown.
    state_->pending.erase(rid);
  }
  return {};
}

}  // namespace vx::shell
