/*
 * Splits a JSON text into a light text and its large "data:" strings, and joins them again.
 * make_light_form parses, swaps each large string for a reference while collecting the contents,
 * then writes the result sorted; rehydrate_with parses, asks the caller's lookup for the content
 * of each reference, and writes with the same writer. Both walks recurse and change the parsed
 * value in place.
 */
#include "db/light_form.hpp"

#include <algorithm>
#include <utility>

#include "base/blake3.hpp"
#include "base/try.hpp"
#include "db/errors.hpp"

namespace vx::db {
namespace {

// Members of an object in ascending key order. The JSON layer keeps insertion order, so the order
// is made here; the walk and the writer must agree on it.
template <class J>
auto sorted_members(J& obj) {
  using Iter = decltype(obj.begin());
  // Iterators rather than copies, so that a walk can change the member values in place; the walks
  // never add or remove a member, which keeps them valid.
  std::vector<Iter> members;
  members.reserve(obj.size());
  for (auto it = obj.begin(); it != obj.end(); ++it) members.push_back(it);
  std::sort(members.begin(), members.end(), [](const Iter& a, const Iter& b) { return a.key() < b.key(); });
  return members;
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Depth first; `blobs` is shared by the whole recursion, so a content repeated anywhere in the
// value is stored once and referenced twice.
void externalize_walk(Json& v, std::vector<SnapshotBlob>& blobs) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    if (!is_externalizable(s)) return;
    std::string hash = blob_hash(s);
    // Built before the hash is moved into the blob list below.
    std::string ref = blob_reference(hash);
    bool known = std::any_of(blobs.begin(), blobs.end(), [&](const SnapshotBlob& b) { return b.hash == hash; });
    if (known) {
      s = std::move(ref);
    } else {
      // The string's buffer moves into the list without a copy; the reference then fills the
      // moved-from string.
      blobs.push_back(SnapshotBlob{std::move(hash), std::move(s)});
      s = std::move(ref);
    }
  } else if (v.is_array()) {
    for (auto& e : v) externalize_walk(e, blobs);
  } else if (v.is_object()) {
    for (auto& it : sorted_members(v)) externalize_walk(it.value(), blobs);
  }
}

// Stops at the first failure, leaving the value partly filled: the caller must then discard it. A
// content put back is not walked again, so a reference inside it stays as text.
Expected<void, StoreError> rehydrate_walk(Json& v, const BlobLookup& lookup) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    auto hash = blob_reference_hash(s);
    if (!hash) return {};
    VX_TRY(auto found, lookup(*hash));
    if (!found) {
      return std::unexpected(StoreError::internal("contenu de version introuvable : " + std::string(*hash)));
    }
    // `hash` is a view into `s`, so the string is overwritten only after the last use of the hash.
    s = std::move(*found);
    return {};
  }
  if (v.is_array()) {
    for (auto& e : v) {
      auto r = rehydrate_walk(e, lookup);
      if (!r) return r;
    }
  } else if (v.is_object()) {
    for (auto& it : sorted_members(v)) {
      auto r = rehydrate_walk(it.value(), lookup);
      if (!r) return r;
    }
  }
  return {};
}

}  // namespace

std::string blob_hash(std::string_view data) { return blake3::to_hex(blake3::hash(data)); }

std::string blob_reference(std::string_view hash) {
  std::string ref;
  ref.reserve(kBlobRefPrefix.size() + hash.size());
  ref.append(kBlobRefPrefix);
  ref.append(hash);
  return ref;
}

// A string of 4095 bytes stays in place, one of 4096 moves out. References do not begin with
// "data:", so a second pass leaves them alone.
bool is_externalizable(std::string_view s) { return s.size() >= kBlobThreshold && s.starts_with("data:"); }

std::optional<std::string_view> blob_reference_hash(std::string_view s) {
  // The exact length comes first: 13 bytes of prefix and 64 of hash make 77, so a reference with
  // text after it is ordinary content.
  if (s.size() != kBlobRefLen || !s.starts_with(kBlobRefPrefix)) return std::nullopt;
  auto hash = s.substr(kBlobRefPrefix.size());
  if (!std::all_of(hash.begin(), hash.end(), is_lower_hex)) return std::nullopt;
  return hash;
}

void externalize_blobs(Json& value, std::vector<SnapshotBlob>& blobs) { externalize_walk(value, blobs); }

void write_sorted_json_to(std::string& out, const Json& v) {
  if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    for (const auto& it : sorted_members(v)) {
      if (!first) out.push_back(',');
      first = false;
      append_json_string(out, it.key());
      out.push_back(':');
      write_sorted_json_to(out, it.value());
    }
    out.push_back('}');
  } else if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_sorted_json_to(out, e);
    }
    out.push_back(']');
  } else if (v.is_string()) {
    append_json_string(out, v.get_ref<const std::string&>());
  } else {
    write_json_to(out, v);
  }
}

std::string write_sorted_json(const Json& value) {
  std::string out;
  write_sorted_json_to(out, value);
  return out;
}

LightForm make_light_form(std::string_view content_json) {
  auto parsed = parse_json(content_json);
  if (!parsed) return LightForm{std::string(content_json), {}};
  LightForm out;
  externalize_blobs(*parsed, out.blobs);
  // Reserves at most 1 MiB: once its blobs are out, a large content may need far less than its
  // original size.
  out.content_json.reserve(content_json.size() < (1u << 20) ? content_json.size() : (1u << 20));
  write_sorted_json_to(out.content_json, *parsed);
  return out;
}

Expected<std::string, StoreError> rehydrate_with(std::string_view content_json, const BlobLookup& lookup) {
  // Spares the parse for contents without blobs; the prefix found here may still be plain text,
  // which the walk decides string by string.
  if (content_json.find(kBlobRefPrefix) == std::string_view::npos) return std::string(content_json);
  auto parsed = parse_json(content_json);
  if (!parsed) return std::string(content_json);
  auto walked = rehydrate_walk(*parsed, lookup);
  VX_CHECK(walked);
  return write_sorted_json(*parsed);
}

}  // namespace vx::db
