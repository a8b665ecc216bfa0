#pragma once
// Where sync keeps its files: a plain folder or a WebDAV collection. Names are relative to the
// target's root, made of segments of [A-Za-z0-9._-] (never "." or "..") joined by '/'; a target
// refuses any other name and never reaches outside its root. Files are written whole: a new one
// appears complete or not at all, and a replaced one shows its old or its new bytes, never a mix.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::sync {

enum class TargetErrorKind {
  unreachable,  // no answer, connection refused, folder gone
  auth,         // credentials refused
  refused,      // the server or the file system said no (permissions, 403, 405)
  full,         // no space (ENOSPC, 507)
  not_found,
  exists,       // put_new over a name already there: the file there is left as it is
  garbage,      // an answer that cannot be read (bad XML, a listing naming things outside the root)
  too_large,    // more bytes or entries than the caller allowed
  timeout,
};

struct TargetError {
  TargetErrorKind kind;
  std::string detail;  // for the log; never holds a password or file contents
};

template <class T>
using TargetResult = vx::Expected<T, TargetError>;

class Target {
 public:
  virtual ~Target() = default;
  // The names of the files directly inside `dir` ("" is the root), sorted; at most `max_entries`,
  // more is `too_large`. A folder not there yet lists as empty.
  virtual TargetResult<std::vector<std::string>> list(std::string_view dir, std::size_t max_entries) = 0;
  // The whole file; longer than `max_bytes` is `too_large`, absent is `not_found`.
  virtual TargetResult<std::string> get(std::string_view name, std::size_t max_bytes) = 0;
  // A new file (its folders made as needed); a name already taken is `exists`.
  virtual TargetResult<void> put_new(std::string_view name, std::string_view bytes) = 0;
  // The file replaced whole and at once (written aside, then renamed or moved over the name).
  virtual TargetResult<void> replace(std::string_view name, std::string_view bytes) = 0;
  // The file removed; one already absent is not an error.
  virtual TargetResult<void> remove(std::string_view name) = 0;
  // How many calls may be under way at once, from as many threads. A target that says 1 takes
  // one call at a time, and a caller with several threads takes turns.
  virtual std::size_t concurrent_requests() const { return 1; }
  // What a write cut short left aside in `dir` (sync/target_name.hpp's part names) for a leaf
  // starting with `leaf_prefix`, last changed before `before`: removed, each by its identity
  // where the target can tell it, and their number returned. The caller names only what its own
  // device writes, so a file another device is writing is never taken. A target that cannot
  // leave such files behind has nothing to sweep.
  virtual TargetResult<std::size_t> sweep_parts(std::string_view /*dir*/, std::string_view /*leaf_prefix*/,
                                                std::chrono::system_clock::time_point /*before*/) {
    return std::size_t{0};
  }
};

}  // namespace vx::sync
