/*
 * Carries out the commands on indexed folders: it checks the input, changes the stored rows
 * through a tenant connection, then tells the ContentIndexer. The indexer may be null, in which
 * case only the stored data is read or changed. Where a root is returned, live_state is applied
 * last, after the indexer has heard of the change. Suggested folders and exclusions are handled
 * here too, without the indexer.
 */
#include "filra/roots.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "base/json.hpp"
#include "base/try.hpp"
#include "filra/paths.hpp"
#include "filra/scan.hpp"
#include "filra/store/moves.hpp"
#include "filra/store/roots.hpp"
#include "filra/store/settings.hpp"
#include "filra/walk.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

namespace fs = std::filesystem;

// Compares text only, so both paths must be canonical. The slash added to the prefix keeps
// "/data/ab" from counting as below "/data/a"; "/" gets none, since "//" would match nothing.
bool at_or_below(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

Result<TenantScopedConn> connection(const TenantContext& ctx) {
  VX_TRY_AS(auto conn, ctx.conn(), from_app<FilraError>);
  return conn;
}

// The value of `key` in user-dirs.dirs ("$HOME/…" or an absolute path, in double quotes).
std::optional<fs::path> user_dir(const std::string& text, std::string_view key, const fs::path& home) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + at, end - at);
    // Steps past the newline; after a last line without one, this is beyond the size and ends the
    // loop.
    at = end + 1;
    // The 3 leaves room for "=" and the two quotes. The "=" test rejects a longer name that merely
    // starts with the key.
    if (line.substr(0, key.size()) != key || line.size() < key.size() + 3 || line[key.size()] != '=') continue;
    std::string_view v = line.substr(key.size() + 1);
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') continue;
    v = v.substr(1, v.size() - 2);
    if (v.substr(0, 6) == "$HOME/") return home / std::string(v.substr(6));
    if (v == "$HOME") return home;  // turned off: the home itself
    // A relative value is passed over, and the search goes on with the following lines.
    if (!v.empty() && v.front() == '/') return fs::path(std::string(v));
  }
  return std::nullopt;
}

}  // namespace

std::vector<SuggestedRoot> usual_folders(const fs::path& home, const fs::path& config_home) {
  std::string dirs;
  {
    std::ifstream in(config_home / "user-dirs.dirs");
    if (in) dirs.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // A file over 64 KiB counts as absent, which leaves only the usual names below home.
    if (dirs.size() > 64 * 1024) dirs.clear();
  }
  struct Usual {
    std::string_view key;
    std::string_view label;
    std::vector<std::string_view> names;
  };
  const std::vector<Usual> usual = {{"XDG_DOCUMENTS_DIR", "Documents", {"Documents"}},
                                    {"XDG_DESKTOP_DIR", "Bureau", {"Bureau", "Desktop"}},
                                    {"XDG_DOWNLOAD_DIR", "Téléchargements", {"Téléchargements", "Downloads"}}};
  std::vector<SuggestedRoot> out;
  for (const auto& u : usual) {
    std::vector<fs::path> tries;
    // The configured folder is tried before the usual names, so it wins when it exists.
    if (auto d = user_dir(dirs, u.key, home)) tries.push_back(*d);
    for (auto n : u.names) tries.push_back(home / std::string(n));
    for (const auto& p : tries) {
      std::error_code ec;
      // A key turned off yields home itself, which is not offered; the usual names are then tried.
      if (p == home || !fs::is_directory(p, ec)) continue;
      auto real = fs::canonical(p, ec);
      if (ec) continue;
      const std::string path = real.string();
      // Two keys may lead to the same real folder, for instance through a symbolic link. It is
      // listed once, under the label that came first.
      if (std::none_of(out.begin(), out.end(), [&](const SuggestedRoot& s) { return s.path == path; })) {
        out.push_back(SuggestedRoot{path, std::string(u.label), false});
      }
      // Ends the tries even when the folder was a duplicate, so each key gives one suggestion at
      // most.
      break;
    }
  }
  return out;
}

Result<std::vector<SuggestedRoot>> suggested_roots(const TenantContext& ctx) {
  auto home = platform::home_dir();
  // Without a home there is nothing to suggest, which is an empty list and not an error.
  if (!home) return std::vector<SuggestedRoot>{};
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
  const fs::path config = xdg && *xdg == '/' ? fs::path(xdg) : *home / ".config";
  auto out = usual_folders(*home, config);
  VX_TRY(auto conn, connection(ctx));
  VX_TRY(auto roots, list_index_roots(conn));
  for (auto& s : out) {
    // Only an equal path counts: with "/home/u" indexed, "/home/u/Documents" still shows as not
    // indexed.
    s.indexed = std::any_of(roots.begin(), roots.end(), [&](const IndexRoot& r) { return r.path == s.path; });
  }
  return out;
}

Result<std::vector<IndexRoot>> list_roots(const TenantContext& ctx, ContentIndexer* indexer) {
  VX_TRY(auto conn, connection(ctx));
  VX_TRY(auto roots, list_index_roots(conn));
  if (indexer) {
    // A new session's roots start their walk and their watch at the first look.
    indexer->roots_known(ctx, roots);
    for (auto& r : roots) indexer->live_state(ctx, r);
  }
  return roots;
}

Result<IndexRoot> add_root(const TenantContext& ctx, const std::string& path, bool cross_mounts,
                           const ProtectedPlaces& places, ContentIndexer* indexer) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty path");
  std::string raw;
  VX_TRY(std::string canonical, canonicalize_user_path(path, &raw));
  // Judged by the folder opened, not by its name.
  UniqueFd fd(::open(raw.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) {
    // Saved at once, because building the messages below may change errno.
    const int err = errno;
    if (err == ENOTDIR) return fail(Kind::PathNotAllowed, "not a directory: " + canonical);
    return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
  }
  // Runs before the insert, so a refused folder leaves no row behind.
  VX_CHECK(check_open_not_owned(fd.get(), canonical, places));
  VX_TRY(auto conn, connection(ctx));
  VX_TRY(IndexRoot root, insert_index_root(conn, canonical, cross_mounts));
  if (indexer) {
    indexer->root_added(ctx, root);
    indexer->live_state(ctx, root);
  }
  return root;
}

Result<void> remove_root(const TenantContext& ctx, const std::string& id, ContentIndexer* indexer) {
  VX_TRY(auto conn, connection(ctx));
  // Read before the delete, because the steps below still need the root's path.
  VX_TRY(auto root, index_root_by_id(conn, id));
  if (!root) return fail(Kind::PathNotFound, "no indexed folder " + id);
  VX_CHECK(delete_index_root(conn, id));
  if (indexer) indexer->root_removed(ctx, root->path);
  // Listed after the delete: the removed root would otherwise count as covering itself, and its
  // rows would always stay.
  VX_TRY(auto others, list_index_roots(conn));
  // Rows another root covers stay; the roots inside this one are walked again.
  if (std::any_of(others.begin(), others.end(), [&](const IndexRoot& o) { return at_or_below(root->path, o.path); })) {
    return {};
  }
  // Removing "/home/u" also wipes the rows of a remaining root "/home/u/docs", hence the
  // root_added calls below. In the early return above nothing was wiped, so no new walk is needed.
  VX_CHECK(delete_index_rows(conn, root->path, false));
  if (indexer) {
    for (const auto& o : others) {
      if (at_or_below(o.path, root->path)) indexer->root_added(ctx, o);
    }
  }
  return {};
}

Result<IndexRoot> pause_root(const TenantContext& ctx, const std::string& id, bool paused, ContentIndexer* indexer) {
  VX_TRY(auto conn, connection(ctx));
  VX_CHECK(set_index_root_paused(conn, id, paused));
  // Read back after the update, so that the caller gets the row as stored; an unknown id is
  // reported here.
  VX_TRY(auto root, index_root_by_id(conn, id));
  if (!root) return fail(Kind::PathNotFound, "no indexed folder " + id);
  if (indexer) {
    indexer->root_paused(ctx, *root, paused);
    indexer->live_state(ctx, *root);
  }
  return std::move(*root);
}

Result<IndexExclusions> get_index_exclusions(TenantScopedConn& conn) {
  VX_TRY(auto stored, read_setting(conn, kIndexExclusions));
  // Defaults apply only while nothing is stored. Lists saved empty are stored as such and do not
  // bring the defaults back.
  if (!stored) return default_index_exclusions();
  return parse_setting<IndexExclusions>(*stored);
}

Result<void> set_index_exclusions(TenantScopedConn& conn, const IndexExclusions& e) {
  IndexExclusions clean;
  clean.hidden = e.hidden;
  for (const auto& p : e.patterns) {
    // Patterns are matched against single names, which cannot contain a slash. The limit of 255
    // counts bytes, not characters.
    if (p.empty() || p.size() > 255 || p.find('/') != std::string::npos) {
      return fail(Kind::InvalidInput, "invalid pattern: " + p);
    }
    if (std::find(clean.patterns.begin(), clean.patterns.end(), p) == clean.patterns.end()) clean.patterns.push_back(p);
  }
  for (const auto& f : e.folders) {
    if (f.empty() || f.front() != '/') return fail(Kind::InvalidInput, "invalid folder: " + f);
    // Duplicates are found by exact text, so "/a" and "/a/" both stay. The first occurrence keeps
    // its place.
    if (std::find(clean.folders.begin(), clean.folders.end(), f) == clean.folders.end()) clean.folders.push_back(f);
  }
  // Counted after duplicates are dropped: 600 patterns of which 200 are repeats make 400 and pass.
  // Nothing is written until every check has passed.
  if (clean.patterns.size() > 500 || clean.folders.size() > 500) return fail(Kind::InvalidInput, "too many exclusions");
  return write_setting(conn, kIndexExclusions, write_json(encode_record(clean)));
}

}  // namespace vx::filra
