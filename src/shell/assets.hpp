#pragma once
// The embedded interface and help files, and how a request path of the asset scheme is answered.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "shell/asset_data.hpp"

namespace vx::shell {

// What the shell needs of an asset store. The embedded table is the only production source; tests
// give small in-memory ones.
class AssetSource {
 public:
  virtual ~AssetSource() = default;
  // The decompressed bytes of `key` ("/" + path), or nothing.
  virtual std::optional<std::string> get(std::string_view key) const = 0;
  // Hash sources for a page: the global script hashes, then the page's own.
  virtual std::vector<std::string> csp_hashes(std::string_view key) const = 0;
};

class AssetTable final : public AssetSource {
 public:
  explicit AssetTable(const data::EmbeddedData& d = data::kEmbedded) : d_(d) {}
  std::optional<std::string> get(std::string_view key) const override;
  std::vector<std::string> csp_hashes(std::string_view key) const override;
  std::size_t size() const { return d_.asset_count; }
  std::vector<std::string_view> keys() const;

 private:
  const data::EmbeddedData& d_;
};

// Decodes one Brotli stream; nothing when it does not decode.
std::optional<std::string> brotli_decode(std::string_view stream);

// Percent-decoding; invalid UTF-8 in the result becomes U+FFFD. A "%" not followed by two hex
// digits is kept as it is.
std::string percent_decode_lossy(std::string_view text);

// The keys tried for a request path, in order.
std::vector<std::string> asset_candidates(std::string_view request_path);

std::string_view media_type_for(std::string_view key);

struct ServedAsset {
  std::string key;  // the key that answered
  std::string body;
  std::string media_type;
  std::string csp;  // set on HTML answers only
};

// Answers a request path; "asset not found: <path>" when even "/index.html" is missing.
Expected<ServedAsset, std::string> serve_asset(const AssetSource& src, std::string_view request_path);

}  // namespace vx::shell
