/*
 * Decides which names a target may use and builds the hidden names that writes go to first.
 * is_target_name is the gate: name_segments expects a name that has passed it, while bad_name
 * builds the error for one that did not. part_prefix, part_name and is_part_for share one layout,
 * so a change to it must reach all three.
 */
#include "sync/target_name.hpp"

#include <random>

namespace vx::sync {

namespace {

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

bool is_target_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  std::size_t segments = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = name.find('/', start);
    const std::string_view seg = name.substr(start, slash == std::string_view::npos ? name.npos : slash - start);
    // Looking at whole segments catches "a//b", "/a" and "a/", each of which yields an empty one,
    // and still lets "a..b" through.
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (char c : seg) {
      if (!name_char(c)) return false;
    }
    if (++segments > kMaxNameSegments) return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool is_target_dir(std::string_view dir) { return dir.empty() || is_target_name(dir); }

std::vector<std::string> name_segments(std::string_view name) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= name.size() && !name.empty()) {
    const std::size_t slash = name.find('/', start);
    out.emplace_back(name.substr(start, slash == std::string_view::npos ? name.npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::string part_prefix(std::string_view leaf) {
  return std::string(kPartPrefix) + std::string(leaf.substr(0, 96)) + "-";
}

std::string part_name(std::string_view leaf) {
  // One generator per thread, so concurrent writes need no lock here.
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string name = part_prefix(leaf);
  // A leaf of 96 bytes or more gives 9 + 96 + 1 + 16 = 122 bytes, whatever its full length.
  for (int i = 0; i < 16; ++i) name += kDigits[rng() % 36];
  return name;
}

bool is_part_for(std::string_view name, std::string_view leaf_prefix) {
  return name.starts_with(kPartPrefix) && name.substr(kPartPrefix.size()).starts_with(leaf_prefix);
}

TargetError bad_name(std::string_view name) {
  bool printable = name.size() <= 80;
  for (char c : name) printable = printable && c >= 0x20 && c < 0x7f;
  return {TargetErrorKind::refused,
          printable ? "nom refusé : « " + std::string(name) + " »" : std::string("nom refusé")};
}

}  // namespace vx::sync
