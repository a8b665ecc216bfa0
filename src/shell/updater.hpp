#pragma once
// Self-update: the manifest is fetched from the configured endpoint over https only, the package it
// names is downloaded over https only and must carry a minisign signature from the configured key,
// and only a version newer than the running one is ever installed. Installing replaces the
// executable atomically; the new version runs from the next start.
//
// Nothing here touches the GTK loop: every call blocks on the network or the disk and is meant for
// a task of the runtime's blocking pool.

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "ipc/call.hpp"
#include "shell/config.hpp"

namespace vx::shell {

enum class UpdateErrorKind { Insecure, Network, TooLarge, Manifest, Signature, Version, Install };

struct UpdateError {
  UpdateErrorKind kind;
  std::string message;
};

// What the manifest offers for this machine.
struct UpdateOffer {
  Version version;
  std::string date;   // as the manifest gives it; may be empty
  std::string notes;  // may be empty
  std::string url;
  std::string signature;  // the .minisig text
  Json raw;               // the whole manifest
};

// The manifest:
//   {"version": "1.0.3", "notes": "...", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisig text or its base64>"}}}
// A manifest that names "url" and "signature" at its top level serves every platform.
// Returns no offer when the version is not newer than `current`.
Expected<std::optional<UpdateOffer>, UpdateError> parse_manifest(std::string_view text, std::string_view target,
                                                                 const Version& current);

// Bytes whose signature has been checked; only the updater makes them.
class VerifiedPackage {
 public:
  const std::string& bytes() const { return bytes_; }
  const Version& version() const { return version_; }
  const std::string& trusted_comment() const { return comment_; }

 private:
  friend class Updater;
  VerifiedPackage(std::string bytes, Version v, std::string comment)
      : bytes_(std::move(bytes)), version_(std::move(v)), comment_(std::move(comment)) {}
  std::string bytes_;
  Version version_;
  std::string comment_;
};

struct UpdaterSettings {
  std::string endpoint;    // must be an https address
  std::string public_key;  // minisign public key, base64
  std::string current_version;
  std::string target = "linux-x86_64";
  // Certificates to trust instead of the system's (tests use their own authority).
  std::optional<std::string> ca_file;
  // The executable to replace; empty: the running one.
  std::filesystem::path install_path;
  std::size_t max_manifest_bytes = 1u << 20;
  std::size_t max_package_bytes = 512u << 20;
  long connect_timeout_s = 30;
  // A transfer slower than 1 KiB/s for this long is given up.
  long stall_timeout_s = 60;
};

// The settings of the configured update component.
UpdaterSettings updater_settings(const AppContext& ctx);

// Called with (received, total) while downloading; total is 0 when the server does not say.
using DownloadProgress = std::function<void(std::uint64_t, std::uint64_t)>;

class Updater {
 public:
  explicit Updater(UpdaterSettings settings);

  // Fetches and reads the manifest. No offer: we are up to date (or the offer is older).
  Expected<std::optional<UpdateOffer>, UpdateError> check() const;
  // Downloads the package and checks its signature against the configured key.
  Expected<VerifiedPackage, UpdateError> download(const UpdateOffer& offer,
                                                  const DownloadProgress& progress = {}) const;
  // Replaces the executable with the package: written beside it, flushed, then renamed over it, so
  // an interrupted install leaves the old executable whole.
  Expected<void, UpdateError> install(const VerifiedPackage& package) const;

  const UpdaterSettings& settings() const { return s_; }

 private:
  // Only a version above the running one is ever fetched or installed.
  Expected<void, UpdateError> check_newer(const Version& offered) const;

  UpdaterSettings s_;
  Expected<Version, std::string> current_;
};

// The page's updater steps, behind the shell's "plugin:updater|<name>" entries: `check` answers
// null or the offer {"rid", "currentVersion", "version", "date", "body", "rawJson"}; `download`,
// `install` and `download_and_install` take that rid. `install` needs a finished download.
// Every step blocks on the network or the disk: the entries run them as tasks of the runtime.
class UpdaterCommands {
 public:
  explicit UpdaterCommands(UpdaterSettings settings);
  Expected<Json, std::string> check() const;
  Expected<void, std::string> download(int rid) const;
  Expected<void, std::string> install(int rid) const;
  Expected<void, std::string> download_and_install(int rid) const;

 private:
  struct Pending {
    UpdateOffer offer;
    std::shared_ptr<const VerifiedPackage> package;
  };
  struct State {
    std::mutex mu;
    int next_rid = 1;
    std::map<int, Pending> pending;
  };
  Expected<void, std::string> run(int rid, bool fetch, bool put_in_place) const;

  Updater updater_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// One https GET with the updater's rules: https only (also for redirects), certificates checked,
// a size cap. Exposed for tests.
Expected<std::string, UpdateError> https_get(const UpdaterSettings& s, const std::string& url, std::size_t cap,
                                             const DownloadProgress& progress = {});

}  // namespace vx::shell
