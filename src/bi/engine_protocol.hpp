#pragma once
// What the commands and the engine's child process (valtrix-analytics) say to each other, in the
// frames of platform/child_process.hpp. One child serves one session:
//
//   parent → child  'S' {"settings": [[name, value], ...]}   at start: the child loads the engine
//                                                             and opens the session's database
//   parent → child  'Q' the request (below), with the         the child then reads nothing more
//                   descriptors it hands over
//   child → parent  'A' (empty)                               the request was taken: a child that
//                                                             ends before saying so never ran it
//                                                             (not for a kept child's next
//                                                             statement: taken once read whole)
//   child → parent  'R' a piece of the reply's row text       any number; joined, the JSON rows
//   child → parent  'E' {"ok": {...}} or {"err": BiError}     last
//   child → parent  'M' (empty)                               the engine ran out of memory
//
// Requests:
//   {"op": "query", "timeout_ms": n, "sources": [item...], "sql": text, "row_limit": n}
//   {"op": "describe", "timeout_ms": n, "source": item}
//   {"op": "sample", "sales": path, "products": path}
// where an item is {"source": BiSource} (an inline source), {"source": BiSource, "fd": i} (a file
// source: its path checked and canonical, for messages only; the file itself is the i-th
// descriptor handed over with the request, opened and checked by the parent, and the only way the
// child reads it) or {"refused": BiError} (the check's refusal, answered when registration
// reaches it). The child restricts itself once it has the request (platform/child_sandbox.hpp):
// from then on it may read the descriptors it was handed and nothing else, and once the sources
// are tables, open no file at all; the sample may write in the folders of its two files only.
// Replies ("ok"): a query {"columns", "row_count", "truncated"}; a description {"columns",
// "row_count"} with the preview's rows as 'R' frames; a sample {"sales_rows", "products_rows"}.

#include <cstddef>
#include <optional>

#include "base/json.hpp"
#include "bi/errors.hpp"

namespace vx::bi::protocol {

inline constexpr char kSettings = 'S';
inline constexpr char kRequest = 'Q';
inline constexpr char kAccepted = 'A';
inline constexpr char kRows = 'R';
inline constexpr char kEnd = 'E';
inline constexpr char kOutOfMemory = 'M';

// The largest request: the IPC layer's own bound on a command line, with room for the encoding.
inline constexpr std::size_t kMaxRequestBytes = 512u << 20;
// The largest reply frame the parent accepts (the row text is bounded much lower, in total).
inline constexpr std::size_t kMaxReplyFrameBytes = 64u << 20;

// The exit status of a child that ran out of memory.
inline constexpr int kOutOfMemoryStatus = 3;

Json error_json(const BiError& e);
// A BiError from its JSON form; nothing when the form is not one.
std::optional<BiError> error_from_json(const Json& v);

}  // namespace vx::bi::protocol
