/*
 * Tests the sealed file format from outside: a text is sealed with a key, account, kind, sequence
 * number and device, the result is given a name, and opening it must return the text or a definite
 * refusal. The refusal tests start from a valid file and change its bytes, its name or what it was
 * sealed with. Further tests cover the chain of hashes, the derived sync key and the text form of
 * row keys. No state is shared beyond a constant account and device.
 */
#include <gtest/gtest.h>

#include "sync/sealed.hpp"
#include "sync/store/schema.hpp"

namespace vx::sync {
namespace {

// Consecutive bytes starting at b: key_of(1) is 1, 2, 3 and so on, key_of(9) is 9, 10, 11.
// Different starts give different keys.
Key32 key_of(std::uint8_t b) {
  Key32 k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(b + i);
  return k;
}

const std::string kAccount(32, 'a');
// Distinct bytes in rising order, so a swapped or dropped byte would show in the hex form
// 0102...0f10 that the names carry.
const DeviceId kDevice{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

TEST(SealedFile, OpensUnderItsNameAndHidesThePlaintext) {
  const Key32 key = key_of(1);
  const std::string text = R"({"title":"Manuscrit secret"})";
  const std::string bytes = seal(key, kAccount, FileKind::segment, 7, kDevice, text);
  // The name needs the sealed bytes, since it ends in their hash; sealing therefore comes first.
  // The sequence number 7 is padded to twelve digits.
  const std::string name = stored_name(FileKind::segment, kDevice, 7, bytes);
  EXPECT_EQ(name, "segments/0102030405060708090a0b0c0d0e0f10/000000000007-" + content_hash(bytes));
  EXPECT_EQ(bytes.find("Manuscrit"), std::string::npos);
  auto opened = open_sealed(key, kAccount, name, bytes);
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(*opened, text);
  // Two seals of the same text differ: a fresh nonce each time.
  EXPECT_NE(seal(key, kAccount, FileKind::segment, 7, kDevice, text), bytes);
}

// Each way a file can be wrong, and the reason it is refused with.
TEST(SealedFile, RefusalsNameTheirReason) {
  const Key32 key = key_of(1);
  const std::string bytes = seal(key, kAccount, FileKind::segment, 3, kDevice, R"({"rows":[]})");
  const std::string name = stored_name(FileKind::segment, kDevice, 3, bytes);

  std::string flipped = bytes;
  // One bit changes and the length stays the same, so the file cannot be refused as truncated.
  flipped[flipped.size() - 20] = static_cast<char>(flipped[flipped.size() - 20] ^ 0x01);
  // With the hash recomputed, name and bytes agree again. The refusal must then come from the seal
  // itself, hence foreign instead of altered.
  const std::string flipped_renamed = stored_name(FileKind::segment, kDevice, 3, flipped);
  const std::string other_key = seal(key_of(9), kAccount, FileKind::segment, 3, kDevice, R"({"rows":[]})");
  const std::string other_account = seal(key, std::string(32, 'b'), FileKind::segment, 3, kDevice, R"({"rows":[]})");
  DeviceId other_device = kDevice;
  other_device[0] = 0xEE;

  struct Case {
    const char* what;
    std::string name;
    std::string bytes;
    Refusal reason;
  };
  // Where two reasons could apply, the table fixes which one wins. A file cut by one byte no
  // longer matches the hash in its name either, yet it must be called truncated, not altered. The
  // moved files keep a correct hash, because stored_name is given the same bytes; what disagrees
  // is the sequence number, device or kind, and that is renamed. The files sealed with another key
  // or account carry names that fit them in full, so they are refused as foreign.
  const Case cases[] = {
      {"one bit flipped", name, flipped, Refusal::altered},
      {"flipped, renamed to its new hash", flipped_renamed, flipped, Refusal::foreign},
      {"cut short", name, bytes.substr(0, bytes.size() - 1), Refusal::truncated},
      {"cut to its header", name, bytes.substr(0, kSealedHeaderLen), Refusal::truncated},
      {"empty", name, "", Refusal::truncated},
      {"moved to another seq", stored_name(FileKind::segment, kDevice, 4, bytes), bytes, Refusal::renamed},
      {"moved to another device", stored_name(FileKind::segment, other_device, 3, bytes), bytes, Refusal::renamed},
      {"made a snapshot", stored_name(FileKind::snapshot, kDevice, 3, bytes), bytes, Refusal::renamed},
      {"sealed with another key", stored_name(FileKind::segment, kDevice, 3, other_key), other_key, Refusal::foreign},
      {"sealed for another account", stored_name(FileKind::segment, kDevice, 3, other_account), other_account,
       Refusal::foreign},
      {"a name of no file", "segments/x/1-2", bytes, Refusal::renamed},
  };
  for (const auto& c : cases) {
    auto r = open_sealed(key, kAccount, c.name, c.bytes);
    // Fatal, because the next line reads the error, which exists only when opening failed.
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(refusal_name(r.error()), refusal_name(c.reason)) << c.what;
  }
}

// A snapshot's chunk is bound to its snapshot and its place in it: under any other name, even one
// that carries its own hash, it does not open.
TEST(SealedFile, ChunkIsBoundToItsSnapshotAndPlace) {
  const Key32 key = key_of(1);
  const std::string text = R"({"rows":[]})";
  // The last argument is the chunk's place, here 3; it shows up in the name as 000003, after the
  // sequence number 000000000005.
  const std::string bytes = seal(key, kAccount, FileKind::chunk, 5, kDevice, text, 3);
  const blake3::Digest digest = blake3::hash(bytes);
  const std::string name = chunk_name(kDevice, 5, 3, digest);
  EXPECT_EQ(name, "chunks/0102030405060708090a0b0c0d0e0f10/000000000005-000003-" + content_hash(bytes));
  const auto parsed = parse_file_name(name);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->kind, FileKind::chunk);
  EXPECT_EQ(parsed->seq, 5u);
  EXPECT_EQ(parsed->index, 3u);
  EXPECT_EQ(*open_sealed(key, kAccount, name, bytes), text);

  DeviceId other_device = kDevice;
  other_device[0] = 0xEE;
  const std::string hash = content_hash(bytes);
  struct Case {
    const char* what;
    std::string name;
    Refusal reason;
  };
  // The digest is correct in each name, so the hash cannot be the cause of a refusal. A wrong
  // snapshot number, device or kind is reported as renamed, while a wrong place comes out as
  // foreign. The last two names do not have the form of a chunk name: one lacks the place, the
  // other has a letter in it.
  const Case cases[] = {
      {"another place in its snapshot", chunk_name(kDevice, 5, 4, digest), Refusal::foreign},
      {"another snapshot", chunk_name(kDevice, 6, 3, digest), Refusal::renamed},
      {"another device", chunk_name(other_device, 5, 3, digest), Refusal::renamed},
      {"made a snapshot", stored_name(FileKind::snapshot, kDevice, 5, bytes), Refusal::renamed},
      {"no place", "chunks/0102030405060708090a0b0c0d0e0f10/000000000005-" + hash, Refusal::renamed},
      {"a place not of digits", "chunks/0102030405060708090a0b0c0d0e0f10/000000000005-00000x-" + hash,
       Refusal::renamed},
  };
  for (const auto& c : cases) {
    auto r = open_sealed(key, kAccount, c.name, bytes);
    ASSERT_FALSE(r.has_value()) << c.what;
    EXPECT_EQ(refusal_name(r.error()), refusal_name(c.reason)) << c.what;
  }
  // Sealed for another account, it does not open for this one.
  const std::string theirs = seal(key, std::string(32, 'b'), FileKind::chunk, 5, kDevice, text, 3);
  // The name is built from the hash of these very bytes, with the right device, number and place,
  // which leaves the account as the one thing that differs.
  auto r = open_sealed(key, kAccount, chunk_name(kDevice, 5, 3, blake3::hash(theirs)), theirs);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), Refusal::foreign);
}

// A head's name is made from the device alone, without number or hash, so it stays the same when
// the content changes. The device is still checked: changing its last byte from 16 to 0 gives a
// name under which the same bytes are refused.
TEST(SealedFile, HeadIsBoundToItsDevice) {
  const Key32 key = key_of(1);
  const std::string head = seal(key, kAccount, FileKind::head, 5, kDevice, "{}");
  EXPECT_TRUE(open_sealed(key, kAccount, head_name(kDevice), head).has_value());
  DeviceId other = kDevice;
  other[15] = 0;
  auto moved = open_sealed(key, kAccount, head_name(other), head);
  ASSERT_FALSE(moved.has_value());
  EXPECT_EQ(moved.error(), Refusal::renamed);
}

TEST(SealedFile, ChainLinksDependOnEveryFile) {
  const std::string a = next_chain(chain_start(), "one");
  const std::string b = next_chain(a, "two");
  EXPECT_EQ(a.size(), 64u);
  // Leaving out "one" and going straight to "two" must give another link, so a missing file shows
  // in the links after it. The same steps repeated give the same link.
  EXPECT_NE(next_chain(chain_start(), "two"), b);
  EXPECT_EQ(next_chain(a, "two"), b);
}

TEST(SyncKey, IsDerivedNotTheDatabaseKey) {
  const Key32 db = key_of(3);
  const Key32 k = derive_sync_key(db);
  EXPECT_FALSE(k == db);
  EXPECT_TRUE(derive_sync_key(db) == k);
}

TEST(RowKey, QuoteFormsReadBack) {
  // Values that could confuse a parser splitting on commas and quotes: a string holding both, a
  // negative number, a blob with a zero byte, null beside a real. The empty key becomes an empty
  // text and must read back as a key with no values.
  const std::vector<std::vector<db::Value>> keys = {
      {db::Value("abc")},
      {db::Value("it's, a ''key''")},
      {db::Value(std::int64_t{-42}), db::Value(std::int64_t{7})},
      {db::Value(db::Blob{0x00, 0xAB, 0xFF})},
      {db::Value("s"), db::Value(nullptr), db::Value(1.5)},
      {},
  };
  for (const auto& k : keys) {
    std::string text;
    // Values are joined by commas with none in front of the first, so the pair -42 and 7 becomes
    // -42,7.
    for (std::size_t i = 0; i < k.size(); ++i) text += (i ? "," : "") + quote_value(k[i]);
    auto back = parse_row_key(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, k) << text;
  }
  // In turn: a quote never closed, a blob with digits that are not hex, a comma with no value
  // after it, a bare word, and text following a closed quote.
  for (const char* bad : {"'open", "X'zz'", "1,", "abc", "'a'b"}) EXPECT_FALSE(parse_row_key(bad).has_value()) << bad;
}

}  // namespace
}  // namespace vx::sync
