#pragma once
// The light form of a JSON content: every large embedded "data:" string is replaced by a blob
// reference, "valtrix-blob:" followed by the 64 lower-case hex digits of the BLAKE3 hash of the
// string's UTF-8 bytes. The contents are kept apart, once per hash, and put back on reading.
//
// These are the database-free parts, shared by every module that keeps versions with blobs (the
// documents; the slide decks with their own table) and by the notes' vault, whose files are named
// by the same hash.
//
// Walk order, which fixes the order of the blob list: the top-level value, array elements in
// order, object member values in ascending byte order of their keys. Keys are never changed.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "db/errors.hpp"

namespace vx::db {

inline constexpr std::string_view kBlobRefPrefix = "valtrix-blob:";
inline constexpr std::size_t kBlobHashLen = 64;
inline constexpr std::size_t kBlobRefLen = kBlobRefPrefix.size() + kBlobHashLen;  // 77
// A "data:" string of this many bytes or more moves out of the content.
inline constexpr std::size_t kBlobThreshold = 4096;

// One externalised content: the hash (64 lower-case hex digits, no prefix) and the whole string.
struct SnapshotBlob {
  std::string hash;
  std::string data;
  bool operator==(const SnapshotBlob&) const = default;
};

std::string blob_hash(std::string_view data);
std::string blob_reference(std::string_view hash);
bool is_externalizable(std::string_view s);

// The hash named by `s` when `s` is exactly a reference: the prefix followed by 64 lower-case hex
// digits and nothing else. Any other text, whatever it begins with, is ordinary content — so text
// a user types can never make a version unreadable.
std::optional<std::string_view> blob_reference_hash(std::string_view s);

// Replaces, in place, every externalisable string of `value` by its reference, appending each new
// content to `blobs` (a content already in the list is not added again). Cannot fail.
void externalize_blobs(Json& value, std::vector<SnapshotBlob>& blobs);

// Compact JSON (no insignificant white space) with object members in ascending key byte order:
// one value always gives the same bytes, whatever order its members were read in.
std::string write_sorted_json(const Json& value);
void write_sorted_json_to(std::string& out, const Json& value);

struct LightForm {
  std::string content_json;  // what the version row stores
  std::vector<SnapshotBlob> blobs;
};

// The light form of a content text. A text that does not parse as JSON is kept unchanged, without
// blobs; one that parses is always written back in the sorted compact form, blobs or not.
LightForm make_light_form(std::string_view content_json);

// Looks a hash up in the blob table of the version's owner: its data, nothing when no row, or the
// database failure.
using BlobLookup = std::function<Expected<std::optional<std::string>, StoreError>(std::string_view hash)>;

// Puts the contents back into a stored text.
// - A text without "valtrix-blob:" anywhere is returned byte for byte, unparsed.
// - A text that does not parse is returned as stored (creation never externalises such a text).
// - Otherwise every reference is looked up; one without a row fails with Internal
//   "contenu de version introuvable : {hash}", a lookup failure is passed on, and the first failure
//   ends the walk. The value is then written back with write_sorted_json.
Expected<std::string, StoreError> rehydrate_with(std::string_view content_json, const BlobLookup& lookup);

}  // namespace vx::db
