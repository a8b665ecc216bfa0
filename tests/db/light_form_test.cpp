// The light form of versions: externalising large "data:" strings, the sorted compact writer and
// putting the contents back.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "db/errors.hpp"
#include "db/light_form.hpp"

namespace vx::db {
namespace {

// `total_bytes` is the length of the whole string, the 22-byte prefix included, so data_uri(4096)
// adds 4074 fill characters. Never ask for fewer than 22: the unsigned subtraction would wrap
// around.
std::string data_uri(std::size_t total_bytes, char fill = 'A') {
  std::string s = "data:image/png;base64,";
  s.append(total_bytes - s.size(), fill);
  return s;
}

// The result is dereferenced unchecked, so only valid JSON may be handed in; the broken texts
// below go to the functions under test directly.
Json parse(std::string_view text) { return *parse_json(text); }

TEST(BlobHash, IsLowerHexBlake3OfTheRawBytes) {
  EXPECT_EQ(blob_hash(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
  EXPECT_EQ(blob_hash("abc"), "6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
  // The prefix "valtrix-blob:" takes 13 characters and the hash 64 hex digits, 77 together.
  EXPECT_EQ(blob_reference(blob_hash("abc")).size(), kBlobRefLen);
}

TEST(Externalize, ThresholdAndPrefix) {
  // The limit is inclusive: 4095 bytes stay in place, 4096 are taken out. The last three values
  // are all 5000 bytes long, so only their beginning keeps them in: the prefix is matched in lower
  // case and at the very first byte.
  struct Case {
    std::string value;
    bool replaced;
  } cases[] = {
      {data_uri(4095), false},
      {data_uri(4096), true},
      {data_uri(100000), true},
      {"Data:" + std::string(4995, 'x'), false},
      {" data:" + std::string(4994, 'x'), false},
      {std::string(5000, 'x'), false},
  };
  for (const auto& c : cases) {
    // The value sits in an array so that the walk has to reach it as an element; a bare top-level
    // string is tried in the next test.
    Json v = Json::array({c.value});
    std::vector<SnapshotBlob> blobs;
    externalize_blobs(v, blobs);
    if (c.replaced) {
      ASSERT_EQ(blobs.size(), 1u);
      EXPECT_EQ(blobs[0].data, c.value);
      EXPECT_EQ(blobs[0].hash, blob_hash(c.value));
      EXPECT_EQ(v[0], "valtrix-blob:" + blob_hash(c.value));
    } else {
      EXPECT_TRUE(blobs.empty()) << c.value.substr(0, 8);
      EXPECT_EQ(v[0], c.value);
    }
  }
}

TEST(Externalize, KeysTopLevelAndRepeats) {
  std::string img = data_uri(6000);
  std::string other = data_uri(7000, 'B');

  // A member key is never changed, only member values.
  Json keyed = Json::object({{data_uri(5000), 1}});
  // The key is 5000 bytes long and has the right prefix, so it would qualify if it were a value.
  std::vector<SnapshotBlob> none;
  externalize_blobs(keyed, none);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(keyed.begin().key(), data_uri(5000));

  // The top-level value itself is replaced.
  Json top = img;
  std::vector<SnapshotBlob> one;
  externalize_blobs(top, one);
  EXPECT_EQ(top, "valtrix-blob:" + blob_hash(img));
  ASSERT_EQ(one.size(), 1u);

  // The same content cited twice: two equal references, one blob. The list follows the walk order,
  // object members by ascending key whatever order they were read in.
  Json doc = parse(R"({"z":")" + img + R"(","a":[")" + other + R"(",")" + img + R"("]})");
  std::vector<SnapshotBlob> blobs;
  externalize_blobs(doc, blobs);
  ASSERT_EQ(blobs.size(), 2u);
  // "a" is walked before "z" though it was read second: its first element gives `other`, its
  // second gives `img`, and the `img` under "z" adds no third blob.
  EXPECT_EQ(blobs[0].data, other);
  EXPECT_EQ(blobs[1].data, img);
  EXPECT_EQ(doc["z"], doc["a"][1]);
}

TEST(Externalize, HashesTheStringContentNotItsEscapedForm) {
  std::string content = data_uri(5000) + "\"é\n";
  Json v = parse(R"({"src":")" + data_uri(5000) + R"(\"\u00e9\n"})");
  std::vector<SnapshotBlob> blobs;
  externalize_blobs(v, blobs);
  ASSERT_EQ(blobs.size(), 1u);
  EXPECT_EQ(blobs[0].data, content);
  EXPECT_EQ(blobs[0].hash, blob_hash(content));
}

TEST(SortedWriter, CompactWithMembersInKeyByteOrder) {
  // Bytes decide the order, not a locale: "B" (0x42) comes before "a" (0x61), "a" before the
  // longer "aa", and "é" (first byte 0xC3) after every ASCII key. Array elements keep their
  // places.
  Json v = parse(R"( { "b" : 1, "a" : [ {"d":2.5,"c":null}, true, "x\"y" ], "B": -3, "é": 0, "aa": {} } )");
  EXPECT_EQ(write_sorted_json(v), R"({"B":-3,"a":[{"c":null,"d":2.5},true,"x\"y"],"aa":{},"b":1,"é":0})");
  // Two readings of one value in different member orders give the same bytes.
  EXPECT_EQ(write_sorted_json(parse(R"({"x":1,"y":2})")), write_sorted_json(parse(R"({"y":2,"x":1})")));
}

TEST(LightForm, UnparsableTextIsKeptAsIs) {
  // The closing brace is left out, so the text cannot be parsed, and the large string in it stays
  // where it is.
  std::string broken = R"({"img":")" + data_uri(5000) + R"(")";
  auto lf = make_light_form(broken);
  EXPECT_EQ(lf.content_json, broken);
  EXPECT_TRUE(lf.blobs.empty());
  // Parsable text without blobs is still normalised.
  EXPECT_EQ(make_light_form("{ \"b\":1, \"a\":2 }").content_json, R"({"a":2,"b":1})");
}

// A blob table in memory that counts its queries. An unknown hash gives an empty optional, not an
// error. The returned function holds `this`, so the object must outlive it.
struct FakeBlobs {
  std::map<std::string, std::string, std::less<>> rows;
  int lookups = 0;
  BlobLookup lookup() {
    return [this](std::string_view hash) -> std::expected<std::optional<std::string>, StoreError> {
      ++lookups;
      auto it = rows.find(hash);
      if (it == rows.end()) return std::optional<std::string>{};
      return std::optional<std::string>{it->second};
    };
  }
};

TEST(Rehydrate, RoundTripGivesTheSortedContentBack) {
  std::string img = data_uri(1 << 20);
  // The members are already in key order and without spaces, so the sorted writer can give back
  // this very text byte for byte.
  std::string original = R"({"content":[{"attrs":{"src":")" + img + R"("},"type":"image"},{"attrs":{"src":")" + img +
                         R"("},"type":"image"}],"type":"doc"})";
  auto lf = make_light_form(original);
  ASSERT_EQ(lf.blobs.size(), 1u);
  EXPECT_LT(lf.content_json.size(), 300u);
  FakeBlobs store;
  for (auto& b : lf.blobs) store.rows[b.hash] = b.data;
  auto back = rehydrate_with(lf.content_json, store.lookup());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, original);
  // One blob is stored but cited twice, and each reference makes its own lookup.
  EXPECT_EQ(store.lookups, 2);
}

TEST(Rehydrate, OrdinaryTextIsNeverLookedUp) {
  FakeBlobs store;
  // A reference needs exactly 64 lower-case hex digits after the prefix: 64 capital A's fail on
  // case, 65 small ones on length.
  struct Case {
    std::string stored, expected;
  } cases[] = {
      // No prefix anywhere: byte for byte, even when not JSON.
      {"not json { at all", "not json { at all"},
      {R"({ "b": 1,  "a": 2 })", R"({ "b": 1,  "a": 2 })"},
      // The prefix in a text that does not parse: returned as stored.
      {R"({"t":"valtrix-blob:)", R"({"t":"valtrix-blob:)"},
      // Strings that only begin like a reference are content.
      {R"({"t":"valtrix-blob:"})", R"({"t":"valtrix-blob:"})"},
      {R"({"t":"valtrix-blob: see the manual"})", R"({"t":"valtrix-blob: see the manual"})"},
      {R"(["valtrix-blob:)" + std::string(64, 'A') + R"("])", R"(["valtrix-blob:)" + std::string(64, 'A') + R"("])"},
      {R"(["valtrix-blob:)" + std::string(65, 'a') + R"("])", R"(["valtrix-blob:)" + std::string(65, 'a') + R"("])"},
  };
  for (const auto& c : cases) {
    auto r = rehydrate_with(c.stored, store.lookup());
    ASSERT_TRUE(r) << c.stored;
    EXPECT_EQ(*r, c.expected);
  }
  // The same store served every case, so one lookup anywhere in the table would show here.
  EXPECT_EQ(store.lookups, 0);
}

TEST(Rehydrate, MissingBlobAndLookupFailure) {
  // 'c' is a hex digit, so this is a well-formed reference and the lookup does take place.
  std::string hash(64, 'c');
  std::string stored = R"({"a":"valtrix-blob:)" + hash + R"("})";
  FakeBlobs store;
  auto missing = rehydrate_with(stored, store.lookup());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError::internal("contenu de version introuvable : " + hash));

  BlobLookup failing = [](std::string_view) -> std::expected<std::optional<std::string>, StoreError> {
    return std::unexpected(StoreError::database("disk I/O error"));
  };
  // The lookup's own error comes back unchanged, unlike the absent row above, for which the error
  // is made up with the hash in it.
  auto failed = rehydrate_with(stored, failing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), StoreError::database("disk I/O error"));
}

}  // namespace
}  // namespace vx::db
