#pragma once
// Layout of the generated, read-only asset table (see tools/assetgen). All of it is static data:
// nothing is built or parsed at start-up.

#include <cstddef>
#include <string_view>

namespace vx::shell::data {

struct AssetRecord {
  std::string_view key;  // "/" + path, sorted byte-wise across the table
  std::size_t offset;    // into the blob
  std::size_t length;    // of the Brotli stream
};

struct PageRecord {
  std::string_view key;
  const std::string_view* hashes;  // inline-script hash sources, document order
  std::size_t count;
};

struct EmbeddedData {
  const unsigned char* blob;
  const AssetRecord* assets;
  std::size_t asset_count;
  const std::string_view* script_hashes;
  std::size_t script_hash_count;
  const PageRecord* pages;
  std::size_t page_count;
};

extern const EmbeddedData kEmbedded;

}  // namespace vx::shell::data
