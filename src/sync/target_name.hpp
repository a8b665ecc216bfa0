#pragma once
// The names a target accepts (sync/target.hpp): segments of [A-Za-z0-9._-], never "." or "..",
// joined by '/', with no empty segment and no leading or trailing '/'. Both targets check a name
// here before anything reaches the disk or the wire.

#include <string>
#include <string_view>
#include <vector>

#include "sync/target.hpp"

namespace vx::sync {

// The longest name a target takes, and the most segments it may have.
inline constexpr std::size_t kMaxNameLength = 1024;
inline constexpr std::size_t kMaxNameSegments = 16;

// Whether `name` is a file's name as above.
bool is_target_name(std::string_view name);
// Whether `dir` is a folder's name: "" (the root) or a name as above.
bool is_target_dir(std::string_view dir);
// The segments of a name already checked.
std::vector<std::string> name_segments(std::string_view name);
// What a target writes aside before it gives a file the name `leaf`: a hidden name that no listing
// shows, ".vx-part-", the leaf (at most its first 96 bytes), "-" and random letters or digits.
// The leaf in it tells whose it is: a device writes only its own head and into its own folders,
// so a crash's leftovers can be swept by the device that left them and by no other.
inline constexpr std::string_view kPartPrefix = ".vx-part-";
std::string part_prefix(std::string_view leaf);  // all but the random letters
std::string part_name(std::string_view leaf);    // with 16 random letters
// Whether `name` is a part name for a leaf starting with `leaf_prefix` ("" for any).
bool is_part_for(std::string_view name, std::string_view leaf_prefix);

// The `refused` error for a name no target takes (the name itself shown only when it is short and
// printable, as it may come from a hostile listing).
TargetError bad_name(std::string_view name);

}  // namespace vx::sync
