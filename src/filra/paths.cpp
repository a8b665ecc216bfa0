#include "filra/paths.hpp"

#include "base/lower.hpp"
#include "db/uuid.hpp"

namespace vx::filra {
namespace {

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool is_separator_in(std::string_view p, char c) { return c == '/' || (c == '\\' && !is_posix_path(p)); }

std::size_t last_separator(std::string_view p, std::string_view in) {
  for (std::size_t i = in.size(); i-- > 0;) {
    if (is_separator_in(p, in[i])) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool is_posix_path(std::string_view p) { return !p.empty() && p.front() == '/'; }

char separator_of(std::string_view p) { return p.size() >= 2 && is_ascii_letter(p[0]) && p[1] == ':' ? '\\' : '/'; }

std::string_view trim_trailing_separators(std::string_view p) {
  std::string_view out = p;
  while (!out.empty() && is_separator_in(p, out.back())) out.remove_suffix(1);
  return out;
}

std::string folder_key(std::string_view p) {
  auto t = trim_trailing_separators(p);
  if (is_posix_path(p)) return std::string(t);
  return vx::to_lower_full(t);
}

std::string parent_part(std::string_view p) {
  auto t = trim_trailing_separators(p);
  auto i = last_separator(p, t);
  if (i == std::string_view::npos || i == 0) return {};
  return std::string(t.substr(0, i));
}

std::string file_name_of_path(std::string_view p) {
  auto t = trim_trailing_separators(p);
  auto i = last_separator(p, t);
  if (i == std::string_view::npos) return std::string(t);
  return std::string(t.substr(i + 1));
}

std::optional<std::string> listing_parent(std::string_view p) {
  if (is_posix_path(p)) {
    auto t = trim_trailing_separators(p);
    if (t.empty()) return std::nullopt;  // "/"
    auto i = t.rfind('/');
    if (i == 0) return std::string("/");
    return std::string(t.substr(0, i));
  }
  // Drive and network paths: a root is its own disk root.
  auto root = disk_root_of(p);
  auto t = trim_trailing_separators(p);
  if (folder_key(t) == folder_key(root)) return std::nullopt;
  auto i = last_separator(p, t);
  if (i == std::string_view::npos) return std::nullopt;
  std::string parent(t.substr(0, i));
  if (folder_key(parent) == folder_key(root)) return root;
  return parent;
}

std::string join_child(std::string_view folder, std::string_view name) {
  std::string out(folder);
  const char sep = separator_of(folder);
  if (out.empty() || out.back() != sep) out += sep;
  out += name;
  return out;
}

std::optional<std::string> extension_of(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return vx::to_lower_full(name.substr(dot + 1));
}

std::string like_escape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '%' || c == '_' || c == '@') out += '@';
    out += c;
  }
  return out;
}

DescendantPattern descendant_pattern(std::string_view p) {
  DescendantPattern d;
  d.posix = is_posix_path(p);
  d.base = std::string(trim_trailing_separators(p));
  d.prefix = d.base + separator_of(p);
  d.pattern = like_escape(d.prefix) + "%";
  d.upper = d.base + '0';
  return d;
}

std::string disk_root_of(std::string_view p) {
  if (p.size() >= 3 && is_ascii_letter(p[0]) && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) {
    std::string root(1, static_cast<char>(p[0] >= 'a' && p[0] <= 'z' ? p[0] - 'a' + 'A' : p[0]));
    return root + ":\\";
  }
  if (p.size() >= 2 && p[0] == '\\' && p[1] == '\\') {
    std::vector<std::string_view> parts;
    std::string_view rest = p.substr(2);
    while (!rest.empty() && parts.size() < 2) {
      auto i = rest.find('\\');
      auto part = rest.substr(0, i);
      if (!part.empty()) parts.push_back(part);
      if (i == std::string_view::npos) break;
      rest.remove_prefix(i + 1);
    }
    if (parts.size() == 2) return "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1]) + "\\";
  }
  if (is_posix_path(p)) return "/";
  return std::string(p);
}

std::string disk_root_of(std::string_view p, std::span<const std::string> mount_points) {
  if (!is_posix_path(p)) return disk_root_of(p);
  const std::string* best = nullptr;
  for (const auto& m : mount_points) {
    if (!is_posix_path(m)) continue;
    auto mt = trim_trailing_separators(m);
    bool under = mt.empty() || p == mt || (p.size() > mt.size() && p.substr(0, mt.size()) == mt && p[mt.size()] == '/');
    if (under && (!best || m.size() > best->size())) best = &m;
  }
  if (best) return *best;
  return "/";
}

std::string disk_label(std::string_view root) {
  if (root.size() >= 2 && root[1] == ':' && is_ascii_letter(root[0])) {
    char letter = root[0] >= 'a' && root[0] <= 'z' ? static_cast<char>(root[0] - 'a' + 'A') : root[0];
    return std::string("Disque (") + letter + ":)";
  }
  if (root == "/") return "Racine (/)";
  std::string_view t = root;
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.remove_suffix(1);
  auto i = t.find_last_of("\\/");
  if (i == std::string_view::npos) return std::string(root);
  return std::string(t.substr(i + 1));
}

std::string strip_verbatim_prefix(std::string_view p) {
  constexpr std::string_view unc = "\\\\?\\UNC\\";
  constexpr std::string_view verbatim = "\\\\?\\";
  if (p.substr(0, unc.size()) == unc) return "\\\\" + std::string(p.substr(unc.size()));
  if (p.substr(0, verbatim.size()) == verbatim) return std::string(p.substr(verbatim.size()));
  return std::string(p);
}

std::int64_t filetime_to_epoch_ms(std::uint64_t t) {
  constexpr std::uint64_t kEpoch = 116444736000000000ULL;
  if (t < kEpoch) return 0;
  return static_cast<std::int64_t>((t - kEpoch) / 10000);
}

std::string id_to_hex(std::span<const std::uint8_t> id) { return hex_lower(id); }

}  // namespace vx::filra
