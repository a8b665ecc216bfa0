#pragma once
// The path rules of the file index, as pure functions on texts.
//
// A path that begins with "/" is a POSIX path: only "/" separates its parts and paths compare
// exactly, case included. Any other text (a drive-letter or network path, as a Windows machine
// would have stored it) keeps the rules of those systems: both "\" and "/" separate, and folder
// keys and descendant matches ignore case.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::filra {

bool is_posix_path(std::string_view p);

// "\" for a path that begins with an ASCII letter and ":", "/" for every other text.
char separator_of(std::string_view p);

// `p` without its trailing separators.
std::string_view trim_trailing_separators(std::string_view p);

// The path without trailing separators; lower-cased (full Unicode) unless it is a POSIX path.
std::string folder_key(std::string_view p);

// The text before the last separator (trailing ones removed first); empty when there is none or
// the only one is the first character.
std::string parent_part(std::string_view p);

// The last component: trailing separators removed, then the text after the last separator.
std::string file_name_of_path(std::string_view p);

// The folder of a listing: the path without its last component, keeping the root's separator
// ("/a/b" gives "/a", "/a" gives "/", C:\Users gives C:\); none for a disk root.
std::optional<std::string> listing_parent(std::string_view p);

// `folder` and `name` joined by the folder's separator, never doubled.
std::string join_child(std::string_view folder, std::string_view name);

// The extension of a file name, lower-cased, without the dot: the text after the last "."; none
// for a name without "." or whose only "." is its first character.
std::optional<std::string> extension_of(std::string_view name);

// "@" before every "%", "_" and "@".
std::string like_escape(std::string_view s);

// Everything strictly below a folder. POSIX paths use a byte range, exact in case:
//   canonical_path >= prefix AND canonical_path < upper       (upper = base || '0')
// other texts the LIKE pattern (with ESCAPE '@'), whose ASCII letters match in either case.
struct DescendantPattern {
  std::string base;     // the path without trailing separators
  std::string prefix;   // base followed by the separator
  std::string pattern;  // like_escape(prefix) + "%"
  std::string upper;    // base followed by '0', the byte after '/'
  bool posix = false;
};
DescendantPattern descendant_pattern(std::string_view p);

// The disk root of a canonical path by the text alone: "X:\" for a drive letter, "\\srv\share\"
// for a network path, "/" for any POSIX path, else the text itself.
std::string disk_root_of(std::string_view p);
// The longest of `mount_points` that is a whole-component prefix of a POSIX path, else the rules
// above.
std::string disk_root_of(std::string_view p, std::span<const std::string> mount_points);

// The label of a new disk row: "Disque (X:)", "Racine (/)", or the root's last component.
std::string disk_label(std::string_view root);

// "\\?\UNC\srv\x" gives "\\srv\x", "\\?\C:\x" gives "C:\x", anything else stays.
std::string strip_verbatim_prefix(std::string_view p);

// A Windows file time (100 ns since 1601) as epoch ms; 0 before 1970.
std::int64_t filetime_to_epoch_ms(std::uint64_t t);

// Lower-case hex, two digits per byte.
std::string id_to_hex(std::span<const std::uint8_t> id);

}  // namespace vx::filra
