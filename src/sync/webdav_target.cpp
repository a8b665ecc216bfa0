/*
 * Keeps a target's files in a WebDAV collection and turns failed answers and transport failures
 * into a TargetError. Every request passes through exchange, which lends it one of the kept
 * connections, refuses redirects and hands back other statuses for the caller to judge. list and
 * sweep_parts both read a folder through entries, which rejects the whole listing when a member
 * lies outside it. Writes go to a part name first and are then moved into place, with make_folders
 * called only when the first PUT finds no folder. folders_mutex_ may be held while exchange takes
 * connections_mutex_, never the other way round.
 */
#include "sync/webdav_target.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

#include "base/try.hpp"
#include "dav/webdav.hpp"
#include "sync/target_name.hpp"

namespace vx::sync {

namespace {

using K = dav::DavError::Kind;
constexpr std::size_t kSmallAnswer = 64 * 1024;  // what a PUT, MOVE, MKCOL or DELETE answers

constexpr std::string_view kListBody =
    R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)";
// The listing a sweep reads: each file's date and tag besides.
constexpr std::string_view kSweepBody =
    R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/><D:getlastmodified/>)"
    R"(<D:getetag/></D:prop></D:propfind>)";

// Callers come here once they have decided that a status is no success. 412 means exists because
// the writes carry If-None-Match or Overwrite: F; a status with no case, such as 403 or 423, ends
// as refused.
TargetError answer_error(const dav::Response& r, std::string_view what) {
  std::string detail = std::string(what) + " : le serveur a répondu " + std::to_string(r.status);
  switch (r.status) {
    case 401: return {TargetErrorKind::auth, "identifiant ou mot de passe refusé par le serveur (401)"};
    case 404:
    case 410: return {TargetErrorKind::not_found, std::move(detail)};
    case 412: return {TargetErrorKind::exists, std::move(detail)};
    case 413: return {TargetErrorKind::too_large, std::move(detail)};
    case 507: return {TargetErrorKind::full, "le serveur n'a plus de place (507)"};
    case 408:
    case 504: return {TargetErrorKind::timeout, std::move(detail)};
    case 500:
    case 502:
    case 503: return {TargetErrorKind::unreachable, std::move(detail)};
    default:
      if (r.status >= 300 && r.status <= 399) {
        return {TargetErrorKind::refused, "redirection refusée (" + std::to_string(r.status) + ")"};
      }
      return {TargetErrorKind::refused, std::move(detail)};
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A path segment's %XX decoded; none when an escape is broken.
std::optional<std::string> unescaped(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must be there: "%4" has i + 2 = 2 and size 2, so it is refused, while "%41"
    // passes and gives 4 * 16 + 1 = 65, 'A'.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_value(s[i + 1]);
    const int lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool is_collection(const dav::Member& m) {
  const dav::xml::Element* type = m.prop(dav::xml::kDav, "resourcetype");
  return type != nullptr && type->child(dav::xml::kDav, "collection") != nullptr;
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), the only form a WebDAV server gives
// getlastmodified in; none for anything else.
std::optional<std::chrono::system_clock::time_point> http_date(std::string_view s) {
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  if (s.size() != 29 || s[3] != ',' || !s.ends_with(" GMT")) return std::nullopt;
  const auto number = [&](std::size_t at, std::size_t len) -> int {
    int n = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return -1;
      n = n * 10 + (s[i] - '0');
    }
    return n;
  };
  // The offset must be a multiple of 3, or a text straddling two months would match: "Nov" is at
  // 30, giving month 11, while "anF" is found at 1 and refused.
  const std::size_t month = kMonths.find(s.substr(8, 3));
  const int day = number(5, 2), year = number(12, 4), hour = number(17, 2), minute = number(20, 2),
            second = number(23, 2);
  // number gives -1 for a non-digit, which the lower bounds catch before the day is cast to
  // unsigned. Second 60 is let in for leap seconds and carries into the next minute.
  if (month == std::string_view::npos || month % 3 != 0 || day < 1 || year < 1970 || hour < 0 || hour > 23 ||
      minute < 0 || minute > 59 || second < 0 || second > 60) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month / 3 + 1)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok()) return std::nullopt;
  return system_clock::time_point(sys_days(date) + hours(hour) + minutes(minute) + seconds(second));
}

}  // namespace

TargetError target_error_of(const dav::DavError& e) {
  switch (e.kind) {
    case K::Network: return {TargetErrorKind::unreachable, e.message};
    case K::Timeout: return {TargetErrorKind::timeout, e.message};
    case K::TooLarge: return {TargetErrorKind::too_large, e.message};
    case K::Unauthorized: return {e.status == 403 ? TargetErrorKind::refused : TargetErrorKind::auth, e.message};
    case K::NotFound: return {TargetErrorKind::not_found, e.message};
    case K::Precondition: return {TargetErrorKind::exists, e.message};
    case K::BadAnswer: return {TargetErrorKind::garbage, e.message};
    // These kinds leave the switch so that the status is still looked at: a 507 must come out as
    // full, not refused.
    case K::InvalidAddress:
    case K::Redirect:
    case K::Keyring:
    case K::Status: break;
  }
  if (e.status == 507) return {TargetErrorKind::full, e.message};
  return {TargetErrorKind::refused, e.message};
}

TargetResult<std::unique_ptr<WebDavTarget>> WebDavTarget::open(std::string_view address, std::string_view user,
                                                               dav::Secret password, WebDavLimits limits) {
  VX_TRY_AS(auto url, dav::check_address(address), target_error_of);
  // Names are appended to the address as text, so a query or fragment would swallow them.
  if (url.query || url.fragment) {
    return std::unexpected(TargetError{TargetErrorKind::refused, "adresse de dossier avec requête refusée"});
  }
  Url root = url;
  // Without the final '/', the collection "/dav" and the name "a" would join as "/dava".
  if (!root.path.ends_with('/')) root.path += '/';
  dav::Credentials credentials{std::string(user), std::move(password), root.origin()};
  return std::unique_ptr<WebDavTarget>(new WebDavTarget(root.href(), root.path, std::move(credentials), limits));
}

// Sends one request and waits for its answer, blocking while all connections are in use. Success
// here means only that an answer outside 300 to 399 came: a 404 or 507 is returned as a response,
// so each caller has to check the status.
TargetResult<dav::Response> WebDavTarget::exchange(dav::Request request, std::size_t max_bytes) {
  dav::Limits limits;
  limits.max_bytes = max_bytes;
  limits.timeout = limits_.timeout;
  limits.max_redirects = 0;
  const bool has_credentials = !credentials_.user.empty() || !credentials_.password.empty();
  std::size_t slot = 0;
  {
    std::unique_lock lock(connections_mutex_);
    // The predicate runs with the mutex held and leaves the first free index in slot; when none is
    // free slot is 4, but then the wait goes on and it is not used.
    connection_free_.wait(lock, [&] {
      const auto free = std::find(in_use_.begin(), in_use_.end(), false);
      slot = static_cast<std::size_t>(free - in_use_.begin());
      return free != in_use_.end();
    });
    in_use_[slot] = true;
  }
  // Sent without the mutex, since the slot is already marked; holding it here would let only one
  // request run at a time.
  auto sent = dav::send(std::move(request), has_credentials ? std::optional(credentials_) : std::nullopt, limits,
                        connections_[slot]);
  {
    std::lock_guard lock(connections_mutex_);
    // Freed before the result is examined, because the error returns below would otherwise keep
    // the slot taken for good.
    in_use_[slot] = false;
  }
  connection_free_.notify_one();
  VX_TRY_AS(auto r, std::move(sent), target_error_of);
  if (r.status >= 300 && r.status <= 399) return std::unexpected(answer_error(r, "redirection"));
  return r;
}

TargetResult<std::vector<WebDavTarget::Entry>> WebDavTarget::entries(std::string_view dir, std::size_t max_entries,
                                                                     bool parts) {
  if (!is_target_dir(dir)) return std::unexpected(bad_name(dir));
  const std::string folder_path = root_path_ + (dir.empty() ? std::string() : std::string(dir) + "/");
  dav::Request req{"PROPFIND",
                   root_ + (dir.empty() ? std::string() : std::string(dir) + "/"),
                   {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}},
                   std::string(parts ? kSweepBody : kListBody)};
  // The extra entry leaves room for the folder itself, which Depth 1 lists too. For 1000 entries
  // at 4096 bytes the bound is 65536 + 1001 * 4096 = 4165632 bytes.
  const std::size_t cap = kSmallAnswer + (max_entries + 1) * limits_.listing_bytes_per_entry;
  auto r = exchange(std::move(req), cap);
  if (!r) {
    if (r.error().kind == TargetErrorKind::too_large) {
      return std::unexpected(TargetError{TargetErrorKind::too_large,
                                         "liste du dossier trop longue (plus de " + std::to_string(max_entries) + ")"});
    }
    return std::unexpected(r.error());
  }
  // A folder not made yet counts as an empty one, as folders are made by the first write into
  // them.
  if (r->status == 404) return std::vector<Entry>{};
  if (r->status != 207) return std::unexpected(answer_error(*r, "liste du dossier"));
  VX_TRY_AS(auto ms, dav::read_multistatus(r->body, r->url), target_error_of);
  const std::string origin = parse_url(root_)->origin();
  std::vector<Entry> out;
  for (const dav::Member& m : ms.members) {
    const auto href = parse_url(m.href);
    const auto lie = [&](std::string_view why) {
      return std::unexpected(TargetError{TargetErrorKind::garbage, "liste du serveur refusée : " + std::string(why)});
    };
    if (!href || href->origin() != origin) return lie("un élément sur un autre serveur");
    // folder_path ends with '/', so "/dav/docs2/x" does not pass for a member of "/dav/docs/".
    if (!href->path.starts_with(folder_path)) {
      // The folder itself, written without its final '/', is no member.
      if (href->path + "/" == folder_path) continue;
      return lie("un élément hors du dossier");
    }
    std::string_view rest = std::string_view(href->path).substr(folder_path.size());
    if (rest.empty()) continue;  // the folder itself
    const bool marked_folder = rest.ends_with('/');
    if (marked_folder) rest.remove_suffix(1);
    if (rest.find('/') != std::string_view::npos) return lie("un élément hors du dossier");
    const auto name = unescaped(rest);
    // Checked again after decoding: "a%2Fb" holds no '/' as sent but decodes to "a/b", and
    // "%2e%2e" decodes to "..".
    if (!name || name->find('/') != std::string::npos || *name == "." || *name == "..") {
      return lie("un nom d'élément invalide");
    }
    if (marked_folder || is_collection(m)) continue;
    // A file of another tool is not ours; only the kind asked for is kept.
    const bool part = name->starts_with(kPartPrefix);
    // A part name can also satisfy is_target_name, so the prefix is what keeps unfinished writes
    // out of list.
    if (part != parts || (!part && !is_target_name(*name))) continue;
    // Only kept files count towards the limit: exactly max_entries is accepted, and the next one
    // fails the listing instead of cutting it short.
    if (out.size() == max_entries) {
      return std::unexpected(TargetError{TargetErrorKind::too_large,
                                         "plus de " + std::to_string(max_entries) + " fichiers dans le dossier"});
    }
    Entry e{*name, std::nullopt, m.text(dav::xml::kDav, "getetag")};
    if (auto when = m.text(dav::xml::kDav, "getlastmodified")) e.modified = http_date(*when);
    out.push_back(std::move(e));
  }
  return out;
}

TargetResult<std::vector<std::string>> WebDavTarget::list(std::string_view dir, std::size_t max_entries) {
  VX_TRY(auto found, entries(dir, max_entries, false));
  std::vector<std::string> out;
  for (auto& e : found) out.push_back(std::move(e.name));
  std::sort(out.begin(), out.end());
  // unique drops only neighbours, hence the sort before it; a file the server lists twice comes
  // out once.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Removes the part files for leaf_prefix dated strictly before the given time. A failure to list
// is returned, but a failed DELETE only leaves that file out of the count. Over kMaxSweptParts
// part files, entries reports too_large and nothing is deleted.
TargetResult<std::size_t> WebDavTarget::sweep_parts(std::string_view dir, std::string_view leaf_prefix,
                                                    std::chrono::system_clock::time_point before) {
  VX_TRY(auto found, entries(dir, kMaxSweptParts, true));
  std::size_t removed = 0;
  const std::string folder = dir.empty() ? std::string() : std::string(dir) + "/";
  for (const Entry& e : found) {
    // A file with no date the server will give is left: its age cannot be told.
    if (!is_part_for(e.name, leaf_prefix) || !e.modified || *e.modified >= before) continue;
    dav::Request del{"DELETE", root_ + folder + e.name, {}, {}};
    // The very file that was listed, where the server tags its files.
    if (e.etag) del.headers.emplace_back("If-Match", *e.etag);
    auto r = exchange(std::move(del), kSmallAnswer);
    if (r && r->ok()) ++removed;
  }
  return removed;
}

TargetResult<std::string> WebDavTarget::get(std::string_view name, std::size_t max_bytes) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  VX_TRY(auto r, exchange(dav::Request{"GET", root_ + std::string(name), {}, {}}, max_bytes));
  if (!r.ok()) return std::unexpected(answer_error(r, "lecture"));
  return std::move(r.body);
}

// Expects a checked name. For "a/b/c.bin" it asks for the root, "a/" and "a/b/" in that order,
// since MKCOL cannot create a folder whose parent is missing; the last segment is the file and is
// dropped.
TargetResult<void> WebDavTarget::make_folders(std::string_view name) {
  const auto segments = name_segments(name);
  // The collection itself first (a new one the user named), then each folder of the name.
  std::vector<std::string> folders{root_};
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) folders.push_back(folders.back() + segments[i] + "/");
  // Held across the requests. The caller has no connection slot at this point, so waiting here
  // cannot block the holder.
  std::lock_guard lock(folders_mutex_);
  for (const std::string& folder : folders) {
    VX_TRY(auto r, exchange(dav::Request{"MKCOL", folder, {}, {}}, kSmallAnswer));
    // 405: the folder is there already.
    if (!r.ok() && r.status != 405) return std::unexpected(answer_error(r, "création du dossier"));
  }
  return {};
}

// bytes must stay valid until this returns, as both attempts at the PUT borrow them. overwrite
// decides only the MOVE: the PUT carries If-None-Match in both modes, since its name is drawn at
// random for each call.
TargetResult<void> WebDavTarget::put_aside_then_move(std::string_view name, std::string_view bytes, bool overwrite) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
  // For "docs/a.bin" this is "docs/.vx-part-a.bin-" and 16 random characters under the root; being
  // chosen once, it is the same for the retry and the clean-up.
  const std::string aside = root_ + folder + part_name(name.substr(slash == std::string_view::npos ? 0 : slash + 1));
  const auto put = [&] {
    dav::Request req{"PUT", aside, {{"Content-Type", "application/octet-stream"}, {"If-None-Match", "*"}}, {}};
    req.borrowed_body = bytes;  // sent from where the caller holds it: a snapshot's chunk is not copied
    return exchange(std::move(req), kSmallAnswer);
  };
  auto r = put();
  // Either status can mean a missing folder. Making folders only then spares the usual write any
  // MKCOL, and the PUT is tried once more, not in a loop.
  if (r && (r->status == 404 || r->status == 409)) {
    if (auto made = make_folders(name); !made) return made;
    r = put();
  }
  VX_CHECK(r);
  if (!r->ok()) return std::unexpected(answer_error(*r, "écriture"));
  auto moved = exchange(
      dav::Request{
          "MOVE", aside, {{"Destination", root_ + std::string(name)}, {"Overwrite", overwrite ? "T" : "F"}}, {}},
      kSmallAnswer);
  if (!moved || !moved->ok()) {
    // What was put aside goes; a failure to remove it only leaves a hidden file behind.
    static_cast<void>(exchange(dav::Request{"DELETE", aside, {}, {}}, kSmallAnswer));
    VX_CHECK(moved);
    if (moved->status == 412) return std::unexpected(TargetError{TargetErrorKind::exists, "le fichier existe déjà"});
    return std::unexpected(answer_error(*moved, "écriture"));
  }
  return {};
}

TargetResult<void> WebDavTarget::remove(std::string_view name) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  // A folder in the file's place would go whole with everything in it: it is left as it is.
  VX_TRY(auto what, exchange(dav::Request{"PROPFIND",
                                          root_ + std::string(name),
                                          {{"Depth", "0"}, {"Content-Type", "application/xml; charset=utf-8"}},
                                          std::string(kListBody)},
                             kSmallAnswer));
  if (what.status == 404 || what.status == 410) return {};
  if (what.status != 207) return std::unexpected(answer_error(what, "suppression"));
  VX_TRY_AS(auto ms, dav::read_multistatus(what.body, what.url), target_error_of);
  for (const dav::Member& m : ms.members) {
    if (is_collection(m)) return std::unexpected(TargetError{TargetErrorKind::refused, "pas un fichier"});
  }
  VX_TRY(auto r, exchange(dav::Request{"DELETE", root_ + std::string(name), {}, {}}, kSmallAnswer));
  // The file may have gone between the two requests, which is success as well.
  if (r.ok() || r.status == 404 || r.status == 410) return {};
  return std::unexpected(answer_error(r, "suppression"));
}

}  // namespace vx::sync
