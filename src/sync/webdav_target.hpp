#pragma once
// A target in a WebDAV collection (a hosted storage account, a home NAS), on the DAV room's HTTP
// exchange (dav/http.hpp: https, or http to this machine only; TLS checked; the password handed
// to libcurl apart from the address and masked from every error). Each exchange is bounded in
// bytes and time, and no redirect is followed: a server that sends the client elsewhere is
// refused, not trusted with the credentials or the files. The requests of one target go through
// a few kept connections (dav::Connection), one per request under way: a snapshot's chunks are
// sent and read several at once.
//
// - list: PROPFIND Depth 1 on the folder; a member named outside the folder (another host, "..",
//   a path elsewhere, a name holding '/') makes the whole listing `garbage`.
// - put_new: PUT under a hidden name in the same folder, then MOVE with Overwrite: F (412 is
//   `exists`): a server that writes a PUT in place, or ignores If-None-Match, still never shows a
//   half-written file or lets a new one replace an old one. Missing folders are made by MKCOL.
// - replace: the same PUT aside, then MOVE with Overwrite: T.
// - remove: DELETE; 404 is done already.
// - sweep_parts: PROPFIND Depth 1 with each file's date and tag, then DELETE with If-Match.

#include <array>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "dav/http.hpp"
#include "sync/target.hpp"

namespace vx::sync {

struct WebDavLimits {
  std::chrono::milliseconds timeout{60'000};          // each exchange, start to end
  std::size_t listing_bytes_per_entry = 4096;         // a PROPFIND answer's bound, per entry allowed
};

class WebDavTarget final : public Target {
 public:
  // The target over the collection at `address` with these credentials; `refused` for an address
  // the DAV room may not reach. Nothing is sent yet.
  static TargetResult<std::unique_ptr<WebDavTarget>> open(std::string_view address, std::string_view user,
                                                          dav::Secret password, WebDavLimits limits = {});

  TargetResult<std::vector<std::string>> list(std::string_view dir, std::size_t max_entries) override;
  TargetResult<std::string> get(std::string_view name, std::size_t max_bytes) override;
  TargetResult<void> put_new(std::string_view name, std::string_view bytes) override {
    return put_aside_then_move(name, bytes, false);
  }
  TargetResult<void> replace(std::string_view name, std::string_view bytes) override {
    return put_aside_then_move(name, bytes, true);
  }
  TargetResult<void> remove(std::string_view name) override;
  std::size_t concurrent_requests() const override { return kConnections; }
  // By the date the server gives each part file (one without is left), each deleted only while
  // it still has the tag it was listed with, where the server tags its files.
  TargetResult<std::size_t> sweep_parts(std::string_view dir, std::string_view leaf_prefix,
                                        std::chrono::system_clock::time_point before) override;

  // The requests under way at once, each on its own kept connection.
  static constexpr std::size_t kConnections = 4;
  // The most files one sweep reads in a folder's listing.
  static constexpr std::size_t kMaxSweptParts = 1000;

  // The collection's address as the target reaches it (ends with '/').
  const std::string& root() const { return root_; }

 private:
  WebDavTarget(std::string root, std::string root_path, dav::Credentials credentials, WebDavLimits limits)
      : root_(std::move(root)),
        root_path_(std::move(root_path)),
        credentials_(std::move(credentials)),
        limits_(limits) {}
  struct Entry {
    std::string name;
    std::optional<std::chrono::system_clock::time_point> modified;
    std::optional<std::string> etag;
  };
  // The files directly in `dir` with a name a target takes (or, with `parts`, those written aside
  // and left: sync/target_name.hpp), the listing checked (every member on the same server,
  // directly in the folder), at most `max_entries`.
  TargetResult<std::vector<Entry>> entries(std::string_view dir, std::size_t max_entries, bool parts);
  TargetResult<dav::Response> exchange(dav::Request request, std::size_t max_bytes);
  TargetResult<void> make_folders(std::string_view name);
  TargetResult<void> put_aside_then_move(std::string_view name, std::string_view bytes, bool overwrite);

  std::string root_;       // absolute, ends with '/'
  std::string root_path_;  // its path, ends with '/'
  dav::Credentials credentials_;
  WebDavLimits limits_;
  // The server's connections, kept from one request to the next; a request takes one not in use.
  std::array<dav::Connection, kConnections> connections_;
  std::array<bool, kConnections> in_use_{};
  std::mutex connections_mutex_;
  std::condition_variable connection_free_;
  // Folders are made one request at a time: a server answers 423 (locked) to a MKCOL while
  // another of the same folder is under way.
  std::mutex folders_mutex_;
};

// The DAV room's failure as a target's.
TargetError target_error_of(const dav::DavError& e);

}  // namespace vx::sync
