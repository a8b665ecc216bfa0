/*
 * Checks the updater at three levels: version and manifest parsing on plain text, the check,
 * download and install steps against a local HTTPS server, and the same steps called as page
 * commands. The server tests share a fixture that holds an old executable in a temporary
 * directory, a new package and a signing key. A test first publishes a manifest and package, then
 * builds an updater from matching or deliberately wrong settings. Refusals are judged by their
 * error kind or message and, where an executable could have been replaced, by its bytes being
 * unchanged.
 */
#include "shell/updater.hpp"
#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shell/minisign_signer.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/https_server.hpp"

namespace vx::shell {
namespace {

using test::HttpResponse;
using test::HttpsServer;
using test::read_file;
using test::Signer;
using test::TempDir;
using test::write_file;

// A bad text marks the test as failed but still yields a default Version, because a fatal
// assertion cannot be used in a function that returns a value.
Version v(std::string_view text) {
  auto r = parse_version_text(text);
  EXPECT_TRUE(r) << text;
  return r.value_or(Version{});
}

TEST(UpdaterVersion, PrecedenceAndRefusals) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.9",      "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                           "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                           "1.0.0",      "1.0.2",        "1.0.3-rc.1",    "1.0.3",
                           "1.0.10",     "1.1.0",        "2.0.0",         "18446744073709551615.0.0"};
  // Comparing neighbours in both directions is enough to pin the order of the whole list. It
  // covers numeric parts compared as numbers (beta.2 before beta.11, 1.0.3 before 1.0.10) and a
  // pre-release ranking below its release.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_EQ(compare_versions(v(ordered[i]), v(ordered[i + 1])), std::strong_ordering::less)
        << ordered[i] << " < " << ordered[i + 1];
    EXPECT_EQ(compare_versions(v(ordered[i + 1]), v(ordered[i])), std::strong_ordering::greater);
  }
  EXPECT_EQ(compare_versions(v("v1.2.3"), v("1.2.3")), std::strong_ordering::equal);
  // Build metadata after the plus sign takes no part in precedence, and text() leaves it out.
  EXPECT_EQ(compare_versions(v("1.2.3+linux.7"), v("1.2.3")), std::strong_ordering::equal);
  EXPECT_EQ(v("1.0.3-rc.1+x").text(), "1.0.3-rc.1");

  // Besides missing or extra parts, this covers leading zeros, empty identifiers and stray
  // characters. The last entry is 2^64, one more than the largest major number accepted in the
  // list above.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.x", "1.2.3-", "1.2.3-01", "1.2.3-a..b",
                          "1.2.3+", "1.2.3-é", " 1.2.3", "-1.2.3", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_version_text(bad)) << '"' << bad << '"';
  }
}

TEST(UpdaterManifest, ReadsOnlyNewerOffersForThisMachine) {
  Signer maker;
  const std::string sig = maker.sign("pkg", "c");
  const Version current = v("1.0.2");
  // Builds a manifest with a single platform entry, so each case varies only the version, URL or
  // signature.
  auto manifest = [&](const std::string& version, const std::string& url, const std::string& signature) {
    return write_json(Json{{"version", version},
                           {"notes", "Corrections"},
                           {"pub_date", "2026-12-01T10:00:00Z"},
                           {"platforms", Json{{"linux-x86_64", Json{{"url", url}, {"signature", signature}}}}}});
  };

  auto offer = parse_manifest(manifest("1.0.3", "https://h/p", test::to_b64(sig)), "linux-x86_64", current);
  ASSERT_TRUE(offer && *offer);
  EXPECT_EQ((*offer)->version.text(), "1.0.3");
  EXPECT_EQ((*offer)->signature, sig);  // the usual base64 form is decoded
  EXPECT_EQ((*offer)->notes, "Corrections");
  EXPECT_EQ((*offer)->date, "2026-12-01T10:00:00Z");
  // The signature may also be given as plain minisign text, and the version may carry a leading
  // "v".
  auto plain = parse_manifest(manifest("v1.0.3", "https://h/p", sig), "linux-x86_64", current);
  ASSERT_TRUE(plain && *plain);
  EXPECT_EQ((*plain)->signature, sig);

  // Without a platforms table, the URL and signature are read from the top level of the manifest.
  auto top = parse_manifest(write_json(Json{{"version", "1.1.0"}, {"url", "https://h/p"}, {"signature", sig}}),
                            "linux-x86_64", current);
  ASSERT_TRUE(top && *top);
  EXPECT_EQ((*top)->url, "https://h/p");

  // Not being newer is no error: parsing succeeds and yields an empty offer. "1.0.2-rc.1" ranks
  // below the current 1.0.2, and "1.0.2+rebuild" ranks equal to it.
  for (const char* same_or_older : {"1.0.2", "1.0.1", "1.0.2-rc.1", "0.9.0", "1.0.2+rebuild"}) {
    auto r = parse_manifest(manifest(same_or_older, "https://h/p", sig), "linux-x86_64", current);
    ASSERT_TRUE(r) << same_or_older;
    EXPECT_FALSE(*r) << same_or_older;
  }

  struct Bad {
    std::string text;
    UpdateErrorKind kind;
  };
  // Broken JSON, a missing or unreadable version, no entry for this platform and an unusable
  // signature all count as manifest errors. A complete entry whose URL is not https gets its own
  // kind, so callers can tell the two apart.
  const Bad bad[] = {
      {"{", UpdateErrorKind::Manifest},
      {"[]", UpdateErrorKind::Manifest},
      {R"({"notes":"x"})", UpdateErrorKind::Manifest},
      {R"({"version":"next"})", UpdateErrorKind::Manifest},
      {R"({"version":"1.0.3","platforms":{"windows-x86_64":{"url":"https://h/p","signature":"x"}}})",
       UpdateErrorKind::Manifest},
      {manifest("1.0.3", "https://h/p", ""), UpdateErrorKind::Manifest},
      {manifest("1.0.3", "https://h/p", "!!not base64!!"), UpdateErrorKind::Manifest},
      {manifest("1.0.3", "https://h/p", test::to_b64("no minisig here")), UpdateErrorKind::Manifest},
      {manifest("1.0.3", "http://h/p", sig), UpdateErrorKind::Insecure},
      {manifest("1.0.3", "file:///tmp/p", sig), UpdateErrorKind::Insecure},
  };
  for (const auto& b : bad) {
    auto r = parse_manifest(b.text, "linux-x86_64", current);
    ASSERT_FALSE(r) << b.text;
    EXPECT_EQ(r.error().kind, b.kind) << b.text << " → " << r.error().message;
    // Every message starts with the same French prefix, which the page command tests also expect.
    EXPECT_TRUE(r.error().message.starts_with("mise à jour : ")) << r.error().message;
  }
}

// The whole path against a local https server: manifest, download, signature, install.
class UpdaterServer : public ::testing::Test {
 protected:
  // The 0750 mode is set explicitly so that the install test can check that it survives
  // replacement.
  void SetUp() override {
    target_ = dir_ / "valtrix";
    write_file(target_, old_bytes_);
    ::chmod(target_.c_str(), 0750);
    // The literal is split because "E" is a hex digit and would otherwise be read as part of the
    // \x7f escape. The explicit length takes 20 bytes, so the package is 200020 bytes long.
    package_ = std::string(
                   "\x7f"
                   "ELF new build 1.0.3 ",
                   20) +
               std::string(200000, 'x');
  }

  // The key is a parameter so that a test can configure a signer other than the one that signed
  // the package. The CA file makes the server's test certificate acceptable.
  UpdaterSettings settings(const Signer& key) const {
    UpdaterSettings s;
    s.endpoint = server_.url("/maj/latest.json");
    s.public_key = key.key_file_b64();
    s.current_version = "1.0.2";
    s.ca_file = server_.ca_file();
    s.install_path = target_;
    return s;
  }

  // The signature is passed in rather than computed here, so a test can pair a package with a
  // signature made over other bytes or with another key.
  void publish(const std::string& version, const std::string& package, const std::string& signature) {
    server_.route("/pkg/valtrix-" + version, HttpResponse{200, package, {}});
    Json m{{"version", version},
           {"pub_date", "2026-12-01T10:00:00Z"},
           {"platforms", Json{{"linux-x86_64", Json{{"url", server_.url("/pkg/valtrix-" + version)},
                                                    {"signature", test::to_b64(signature)}}}}}};
    server_.route("/maj/latest.json", HttpResponse{200, write_json(m), {}});
  }

  // check → download → install, stopping at the first refusal.
  std::expected<void, UpdateError> update(const Updater& u) {
    auto offer = u.check();
    if (!offer) return std::unexpected(offer.error());
    // An empty offer is a normal result of check(). It is turned into a Version error here so that
    // the refusal table can treat it like the other failures.
    if (!*offer) return std::unexpected(UpdateError{UpdateErrorKind::Version, "no offer"});
    auto pkg = u.download(**offer);
    if (!pkg) return std::unexpected(pkg.error());
    return u.install(*pkg);
  }

  HttpsServer server_;
  TempDir dir_;
  std::string target_;
  const std::string old_bytes_ = "old executable 1.0.2";
  std::string package_;
  Signer maker_;
};

TEST_F(UpdaterServer, InstallsANewerSignedPackage) {
  publish("1.0.3", package_, maker_.sign(package_, "timestamp:1764583200\tfile:valtrix-1.0.3"));
  Updater u(settings(maker_));
  auto offer = u.check();
  ASSERT_TRUE(offer) << offer.error().message;
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version.text(), "1.0.3");

  std::uint64_t last = 0, total = 0;
  // The callback receives the bytes so far and the expected total. After the download, both must
  // equal the package size, 200020.
  auto pkg = u.download(**offer, [&](std::uint64_t now, std::uint64_t all) {
    last = now;
    total = all;
  });
  ASSERT_TRUE(pkg) << pkg.error().message;
  EXPECT_EQ(pkg->trusted_comment(), "timestamp:1764583200\tfile:valtrix-1.0.3");
  EXPECT_EQ(last, package_.size());
  EXPECT_EQ(total, package_.size());

  auto installed = u.install(*pkg);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(read_file(target_), package_);
  struct stat st{};
  ASSERT_EQ(::stat(target_.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries and keeps the permission and
  // special bits.
  EXPECT_EQ(st.st_mode & 07777, 0750u);  // the executable keeps its mode
  // Nothing left beside it.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  // The one entry is the executable itself, so no temporary file was left in its directory.
  EXPECT_EQ(entries, 1u);
  // Exactly one request for the manifest and one for the package, in that order; installing
  // fetches nothing more.
  EXPECT_EQ(server_.requests(), (std::vector<std::string>{"/maj/latest.json", "/pkg/valtrix-1.0.3"}));
}

TEST_F(UpdaterServer, LegacySignaturesAreAcceptedToo) {
  // The legacy minisign form signs the package bytes directly, where the newer form signs a hash
  // of them.
  publish("1.0.3", package_, maker_.sign(package_, "c", /*prehash=*/false));
  ASSERT_TRUE(update(Updater(settings(maker_))));
  EXPECT_EQ(read_file(target_), package_);
}

TEST_F(UpdaterServer, RefusalsLeaveTheExecutableAlone) {
  Signer stranger;
  std::string flipped = package_;
  // Flips the lowest bit of byte 100010, turning an "x" into a "y". The length stays the same, so
  // only the signature can reveal the change.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string good = maker_.sign(package_, "c");

  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<UpdaterSettings()> settings;
    UpdateErrorKind kind;
  };
  // Each case publishes anew, because the server is shared and some cases replace a route
  // afterwards with a redirect or a 404. The settings are built by a function too, so they are
  // made only when their case runs.
  const Case cases[] = {
      {"flipped byte", [&] { publish("1.0.3", flipped, good); }, [&] { return settings(maker_); },
       UpdateErrorKind::Signature},
      {"signed by another key", [&] { publish("1.0.3", package_, stranger.sign(package_, "c")); },
       [&] { return settings(maker_); }, UpdateErrorKind::Signature},
      {"configured key is another", [&] { publish("1.0.3", package_, good); }, [&] { return settings(stranger); },
       UpdateErrorKind::Signature},
      {"older version", [&] { publish("1.0.1", package_, good); }, [&] { return settings(maker_); },
       UpdateErrorKind::Version},
      {"same version", [&] { publish("1.0.2", package_, good); }, [&] { return settings(maker_); },
       UpdateErrorKind::Version},
      {"plain http endpoint", [&] { publish("1.0.3", package_, good); },
       [&] {
         auto s = settings(maker_);
         s.endpoint = "http://127.0.0.1:" + std::to_string(server_.port()) + "/maj/latest.json";
         return s;
       },
       UpdateErrorKind::Insecure},
      {"redirect to http",
       [&] {
         publish("1.0.3", package_, good);
         server_.route("/maj/latest.json", HttpResponse{302, "", {{"Location", "http://127.0.0.1:9/maj/latest.json"}}});
       },
       [&] { return settings(maker_); }, UpdateErrorKind::Insecure},
      {"untrusted certificate", [&] { publish("1.0.3", package_, good); },
       [&] {
         auto s = settings(maker_);
         s.ca_file = std::nullopt;  // the system's authorities do not know our test certificate
         return s;
       },
       UpdateErrorKind::Network},
      {"package over the cap", [&] { publish("1.0.3", package_, good); },
       [&] {
         auto s = settings(maker_);
         // The package is 200020 bytes, far above this limit of 1000.
         s.max_package_bytes = 1000;
         return s;
       },
       UpdateErrorKind::TooLarge},
      {"missing package",
       [&] {
         publish("1.0.3", package_, good);
         server_.route("/pkg/valtrix-1.0.3", HttpResponse{404, "gone", {}});
       },
       [&] { return settings(maker_); }, UpdateErrorKind::Network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The routes must be in place before the updater runs, since update() fetches the manifest
    // straight away.
    c.arrange();
    auto r = update(Updater(c.settings()));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    // Checked after every case, so a failure names the refusal that touched the file.
    EXPECT_EQ(read_file(target_), old_bytes_);
  }
}

TEST_F(UpdaterServer, AnOlderOfferIsNeverDownloadedNorInstalled) {
  // Even an offer built by hand (not from a manifest) for an older version is refused before any
  // byte is fetched.
  const std::string good = maker_.sign(package_, "c");
  // The package is correctly signed, so the version is the only reason left to refuse it.
  publish("1.0.1", package_, good);
  UpdateOffer old;
  old.version = v("1.0.1");
  old.url = server_.url("/pkg/valtrix-1.0.1");
  old.signature = good;
  Updater u(settings(maker_));
  auto pkg = u.download(old);
  ASSERT_FALSE(pkg);
  EXPECT_EQ(pkg.error().kind, UpdateErrorKind::Version);
  // check() was not called, so even the manifest must be absent from the server's list of
  // requests.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(UpdaterServer, AnImpossibleInstallFailsCleanly) {
  publish("1.0.3", package_, maker_.sign(package_, "c"));
  Updater good(settings(maker_));
  auto offer = good.check();
  ASSERT_TRUE(offer && *offer);
  // One valid download serves both attempts below, so only the install path can make them fail.
  auto pkg = good.download(**offer);
  ASSERT_TRUE(pkg) << pkg.error().message;

  // The first path is an existing directory, the second lies in a directory that does not exist.
  // Both must give an Install error.
  for (const std::string& where : {dir_.path(), dir_ / "missing/valtrix"}) {
    SCOPED_TRACE(where);
    auto s = settings(maker_);
    s.install_path = where;
    auto r = Updater(s).install(*pkg);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, UpdateErrorKind::Install) << r.error().message;
  }
  EXPECT_EQ(read_file(target_), old_bytes_);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir_.path())) ++entries;
  // The count also shows that the failed installs left no temporary file and did not create the
  // "missing" directory.
  EXPECT_EQ(entries, 1u);
}

// Calls one updater step through the shell's command entry, as the page does.
std::pair<bool, std::string> call(UpdaterCommands& cmds, const std::string& name, Json payload = Json::object()) {
  auto services = std::make_shared<ShellServices>();
  // The test owns the commands object, so the shared pointer gets a deleter that does nothing. The
  // shell is rebuilt on each call while this object lives on, which lets an offer from "check" be
  // used by a later call.
  services->updater = std::shared_ptr<UpdaterCommands>(&cmds, [](UpdaterCommands*) {});
  ShellCommands shell(services);
  auto answer = std::make_shared<test::Capture>();
  Call c;
  c.cmd = "plugin:updater|" + name;
  c.payload = std::move(payload);
  c.responder = answer;
  shell.handle(std::move(c), true);
  // The answer arrives through the responder. If none comes within 60 seconds, the result is a
  // failed pair with a placeholder text, so callers can compare it without a null check.
  auto got = answer->wait_for(std::chrono::seconds(60));
  EXPECT_TRUE(got) << name << " never answered";
  return got.value_or(std::pair{false, std::string("<no answer>")});
}

TEST_F(UpdaterServer, PageCommandsCheckThenInstall) {
  publish("1.0.3", package_, maker_.sign(package_, "c"));
  UpdaterCommands cmds(settings(maker_));

  auto [ok, offer] = call(cmds, "check");
  ASSERT_TRUE(ok) << offer;
  auto j = parse_json(offer);
  ASSERT_TRUE(j);
  EXPECT_EQ((*j)["currentVersion"], "1.0.2");
  EXPECT_EQ((*j)["version"], "1.0.3");
  EXPECT_EQ((*j)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*j)["rawJson"]["version"], "1.0.3");
  // The rid returned by "check" identifies the offer in the later commands.
  const Json rid{{"rid", (*j)["rid"]}};

  // Installing needs a finished download first. The expected text includes its quotation marks
  // because errors are answered as JSON strings.
  EXPECT_EQ(call(cmds, "install", rid), std::make_pair(false, std::string(R"("mise à jour : paquet non téléchargé")")));
  EXPECT_EQ(call(cmds, "download", Json{{"rid", 999}}),
            std::make_pair(false, std::string(R"("mise à jour : offre inconnue")")));
  // The rid must be a number; the same kind of value sent as a string is refused.
  EXPECT_EQ(call(cmds, "download", Json{{"rid", "1"}}).first, false);
  EXPECT_EQ(read_file(target_), old_bytes_);

  // A success without a value is answered as JSON null.
  EXPECT_EQ(call(cmds, "download_and_install", rid), std::make_pair(true, std::string("null")));
  EXPECT_EQ(read_file(target_), package_);
  // The offer is used up once installed.
  EXPECT_EQ(call(cmds, "install", rid).first, false);
}

TEST_F(UpdaterServer, PageCommandsReportRefusals) {
  // The lambda publishes the manifest before it returns the settings. The offered version equals
  // the current one, so "check" succeeds with null instead of reporting an error.
  UpdaterCommands up_to_date([&] {
    publish("1.0.2", package_, maker_.sign(package_, "c"));
    return settings(maker_);
  }());
  EXPECT_EQ(call(up_to_date, "check"), std::make_pair(true, std::string("null")));

  // The published package has one byte more than the signed one. "check" still succeeds, as the
  // signature can be compared with the package only after the download.
  publish("1.0.3", package_ + "!", maker_.sign(package_, "c"));
  UpdaterCommands cmds(settings(maker_));
  auto [ok, offer] = call(cmds, "check");
  ASSERT_TRUE(ok);
  auto r = call(cmds, "download_and_install", Json{{"rid", parse_json(offer)->at("rid")}});
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, R"("mise à jour : paquet refusé : signature invalide")");
  EXPECT_EQ(read_file(target_), old_bytes_);
}

}  // namespace
}  // namespace vx::shell
