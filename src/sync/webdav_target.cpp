#include "sync/webdav_target.hpp"

#include <algorithm>

#include "base/try.hpp"
#include "dav/webdav.hpp"
#include "sync/target_name.hpp"

namespace vx::sync {

namespace {

using K = dav::DavError::Kind;
constexpr std::size_t kSmallAnswer = 64 * 1024;  // what a PUT, MOVE, MKCOL or DELETE answers

constexpr std::string_view kListBody =
    R"(<?xml version="1.0" encoding="utf-8"?><D:propfind xmlns:D="DAV:"><D:prop><D:resourcetype/></D:prop></D:propfind>)";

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
  if (url.query || url.fragment) {
    return std::unexpected(TargetError{TargetErrorKind::refused, "adresse de dossier avec requête refusée"});
  }
  Url root = url;
  if (!root.path.ends_with('/')) root.path += '/';
  dav::Credentials credentials{std::string(user), std::move(password), root.origin()};
  return std::unique_ptr<WebDavTarget>(new WebDavTarget(root.href(), root.path, std::move(credentials), limits));
}

TargetResult<dav::Response> WebDavTarget::exchange(dav::Request request, std::size_t max_bytes) {
  dav::Limits limits;
  limits.max_bytes = max_bytes;
  limits.timeout = limits_.timeout;
  limits.max_redirects = 0;
  const bool has_credentials = !credentials_.user.empty() || !credentials_.password.empty();
  VX_TRY_AS(
      auto r,
      dav::send(std::move(request), has_credentials ? std::optional(credentials_) : std::nullopt, limits, connection_),
      target_error_of);
  if (r.status >= 300 && r.status <= 399) return std::unexpected(answer_error(r, "redirection"));
  return r;
}

TargetResult<std::vector<std::string>> WebDavTarget::list(std::string_view dir, std::size_t max_entries) {
  if (!is_target_dir(dir)) return std::unexpected(bad_name(dir));
  const std::string folder_path = root_path_ + (dir.empty() ? std::string() : std::string(dir) + "/");
  dav::Request req{"PROPFIND",
                   root_ + (dir.empty() ? std::string() : std::string(dir) + "/"),
                   {{"Depth", "1"}, {"Content-Type", "application/xml; charset=utf-8"}},
                   std::string(kListBody)};
  const std::size_t cap = kSmallAnswer + (max_entries + 1) * limits_.listing_bytes_per_entry;
  auto r = exchange(std::move(req), cap);
  if (!r) {
    if (r.error().kind == TargetErrorKind::too_large) {
      return std::unexpected(TargetError{TargetErrorKind::too_large,
                                         "liste du dossier trop longue (plus de " + std::to_string(max_entries) + ")"});
    }
    return std::unexpected(r.error());
  }
  if (r->status == 404) return std::vector<std::string>{};
  if (r->status != 207) return std::unexpected(answer_error(*r, "liste du dossier"));
  VX_TRY_AS(auto ms, dav::read_multistatus(r->body, r->url), target_error_of);
  const std::string origin = parse_url(root_)->origin();
  std::vector<std::string> out;
  for (const dav::Member& m : ms.members) {
    const auto href = parse_url(m.href);
    const auto lie = [&](std::string_view why) {
      return std::unexpected(TargetError{TargetErrorKind::garbage, "liste du serveur refusée : " + std::string(why)});
    };
    if (!href || href->origin() != origin) return lie("un élément sur un autre serveur");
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
    if (!name || name->find('/') != std::string::npos || *name == "." || *name == "..") {
      return lie("un nom d'élément invalide");
    }
    if (marked_folder || is_collection(m)) continue;
    // A file of another tool, or one written aside and never moved, is not ours to list.
    if (name->starts_with(kPartPrefix) || !is_target_name(*name)) continue;
    if (out.size() == max_entries) {
      return std::unexpected(TargetError{TargetErrorKind::too_large,
                                         "plus de " + std::to_string(max_entries) + " fichiers dans le dossier"});
    }
    out.push_back(*name);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

TargetResult<std::string> WebDavTarget::get(std::string_view name, std::size_t max_bytes) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  VX_TRY(auto r, exchange(dav::Request{"GET", root_ + std::string(name), {}, {}}, max_bytes));
  if (!r.ok()) return std::unexpected(answer_error(r, "lecture"));
  return std::move(r.body);
}

TargetResult<void> WebDavTarget::make_folders(std::string_view name) {
  const auto segments = name_segments(name);
  // The collection itself first (a new one the user named), then each folder of the name.
  std::vector<std::string> folders{root_};
  for (std::size_t i = 0; i + 1 < segments.size(); ++i) folders.push_back(folders.back() + segments[i] + "/");
  for (const std::string& folder : folders) {
    VX_TRY(auto r, exchange(dav::Request{"MKCOL", folder, {}, {}}, kSmallAnswer));
    // 405: the folder is there already.
    if (!r.ok() && r.status != 405) return std::unexpected(answer_error(r, "création du dossier"));
  }
  return {};
}

TargetResult<void> WebDavTarget::put_aside_then_move(std::string_view name, std::string_view bytes, bool overwrite) {
  if (!is_target_name(name)) return std::unexpected(bad_name(name));
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string_view::npos ? std::string() : std::string(name.substr(0, slash + 1));
  const std::string aside = root_ + folder + part_name();
  const auto put = [&] {
    return exchange(
        dav::Request{
            "PUT", aside, {{"Content-Type", "application/octet-stream"}, {"If-None-Match", "*"}}, std::string(bytes)},
        kSmallAnswer);
  };
  auto r = put();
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
  if (r.ok() || r.status == 404 || r.status == 410) return {};
  return std::unexpected(answer_error(r, "suppression"));
}

}  // namespace vx::sync
