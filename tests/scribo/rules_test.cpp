// Document size limits, version kinds and labels.
#include <gtest/gtest.h>

#include <string>

#include "db/errors.hpp"
#include "db/snapshot_rules.hpp"
#include "scribo/documents/document_checks.hpp"

namespace vx::scribo {
namespace {

TEST(DocumentSizes, BoundariesAndMessages) {
  // 64 × 1,048,576 = 67,108,864 bytes is still accepted. One byte more is shown as 65 Mo, because
  // the size in the message is rounded up and so cannot read as equal to the maximum.
  EXPECT_TRUE(check_content_json_size(67'108'864));
  EXPECT_EQ(check_content_json_size(67'108'865).error(),
            StoreError::invalid_input(
                "Document trop volumineux (65 Mo, maximum 64 Mo) : réduisez la taille ou le nombre des images."));
  // 100,000,000 / 1,048,576 is about 95.4, shown as 96. The first 29 bytes end just after that
  // number.
  EXPECT_EQ(check_content_json_size(100'000'000).error().message.substr(0, 29), "Document trop volumineux (96 ");

  // 5 × 1,048,576 = 5,242,880 bytes, the last size accepted.
  EXPECT_TRUE(check_content_text_size(5'242'880));
  EXPECT_EQ(check_content_text_size(5'242'881).error(),
            StoreError::invalid_input("content_text too large (max 5242880 bytes)"));
}

TEST(SnapshotKind, DefaultsToManualAndRefusesOtherTexts) {
  // An absent kind means manual, but an empty one is refused: the texts must match exactly, in
  // case and spacing.
  EXPECT_EQ(*db::resolve_snapshot_kind(std::nullopt), "manual");
  for (const char* k : {"auto", "manual", "variant"}) EXPECT_EQ(*db::resolve_snapshot_kind(std::string(k)), k);
  for (const char* k : {"Auto", "", "manual "}) {
    EXPECT_EQ(
        db::resolve_snapshot_kind(std::string(k)).error(),
        StoreError::invalid_input(std::string("snapshot kind must be 'auto', 'manual' or 'variant', got '") + k + "'"));
  }
}

TEST(SnapshotLabel, TrimmedAndLimitedInCharacters) {
  // No label and a blank label both succeed with no label, rather than failing.
  EXPECT_EQ(*db::rename_label(std::nullopt), std::nullopt);
  EXPECT_EQ(*db::rename_label(std::string(" \t\u3000")), std::nullopt);
  EXPECT_EQ(*db::rename_label(std::string("  Premier jet ")), "Premier jet");
  std::string accented_200;
  for (int i = 0; i < 200; ++i) accented_200 += "é";  // 400 bytes, 200 characters
  // 202 characters with the two spaces, 200 after trimming, so the trim comes before the count.
  EXPECT_EQ(*db::rename_label(" " + accented_200 + " "), accented_200);
  EXPECT_EQ(db::rename_label(accented_200 + "e").error(), StoreError::invalid_input("snapshot label too long"));
}

}  // namespace
}  // namespace vx::scribo
