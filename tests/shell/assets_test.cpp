/*
 * Checks how request paths become stored assets, and what the embedded asset table holds. The
 * lookup tests pass paths to serve_asset over a small in-memory source, so expected keys, bodies
 * and policy headers don't depend on the build. Separate tests cover percent decoding, media types
 * and Brotli decoding, the last with streams compressed on the spot. The final two read the real
 * AssetTable and check names, hashes and required pages, so their result depends on what was
 * embedded.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "shell/assets.hpp"
#include "shell/policy.hpp"

namespace vx::shell {
namespace {

class MapSource final : public AssetSource {
 public:
  explicit MapSource(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::string> get(std::string_view key) const override {
    // The map's default comparison takes only std::string, so the view is copied into a key first.
    auto it = files_.find(std::string(key));
    // The marker stands for an asset that is listed but can't be read. It gives the same nullopt
    // as a missing key, which is how "/broken" ends up at the entry page.
    if (it == files_.end() || it->second == "<broken>") return std::nullopt;
    return it->second;
  }
  std::vector<std::string> csp_hashes(std::string_view key) const override {
    // The extra hash exists for one resolved key only, so a test can tell which key the hashes
    // were requested with.
    if (key == "/aide/index.html") return {"'sha256-global'", "'sha256-page'"};
    return {"'sha256-global'"};
  }

 private:
  std::map<std::string, std::string> files_;
};

const MapSource& fixture() {
  static const MapSource src({
      {"/index.html", "main"},
      {"/aide/index.html", "help home"},
      {"/aide/guide/index.html", "guide"},
      {"/aide/guide/securite.html", "securite"},
      {"/aide/en/index.html", "en home"},
      {"/aide/vp-icons.css", ""},
      {"/assets/app.js", "js"},
      {"/broken.html", "<broken>"},
      {"/docs/a b.txt", "spaced"},
  });
  return src;
}

TEST(AssetLookup, RequestPathsResolveToTheirKey) {
  struct Case {
    const char* path;
    const char* key;
    const char* body;
  };
  // Each row pairs a raw request with the key that must answer it. "/aide/guide" has no entry of
  // its own and resolves to its index.html, "/aide/guide/securite" gains ".html", and a path with
  // no match falls back to "/index.html".
  const Case cases[] = {
      {"", "/index.html", "main"},
      {"/", "/index.html", "main"},
      {"/index.html", "/index.html", "main"},
      {"aide/guide/", "/aide/guide/index.html", "guide"},
      {"/aide/guide", "/aide/guide/index.html", "guide"},
      {"/aide/en", "/aide/en/index.html", "en home"},
      {"/aide/guide/securite", "/aide/guide/securite.html", "securite"},
      {"/aide%2Findex.html", "/aide/index.html", "help home"},
      {"/%61ide/index.html", "/aide/index.html", "help home"},
      {"/docs/a%20b.txt", "/docs/a b.txt", "spaced"},
      {"/aide/vp-icons.css", "/aide/vp-icons.css", ""},
      {"/nowhere/at/all", "/index.html", "main"},
      {"/AIDE/index.html", "/index.html", "main"},       // keys are case-sensitive
      {"/Index.html", "/index.html", "main"},
      {"/broken", "/index.html", "main"},               // undecodable asset: next candidate
      {"//aide/index.html", "/index.html", "main"},     // one leading slash only is removed
  };
  for (const auto& c : cases) {
    auto r = serve_asset(fixture(), c.path);
    ASSERT_TRUE(r.has_value()) << c.path;
    EXPECT_EQ(r->key, c.key) << c.path;
    EXPECT_EQ(r->body, c.body) << c.path;
  }
}

TEST(AssetLookup, PolicyHeaderOnHtmlAnswersOnly) {
  auto page = serve_asset(fixture(), "/aide/");
  ASSERT_TRUE(page);
  // "/aide/" itself would yield only the global hash from MapSource, so this passes only if hashes
  // are looked up by the resolved key.
  EXPECT_EQ(page->csp, content_security_policy_with({"'sha256-global'", "'sha256-page'"}));
  EXPECT_EQ(page->media_type, "text/html; charset=utf-8");
  auto main = serve_asset(fixture(), "");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->csp, content_security_policy_with({"'sha256-global'"}));
  for (const char* p : {"/assets/app.js", "/aide/vp-icons.css"}) {
    auto r = serve_asset(fixture(), p);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->csp.empty()) << p;
  }
}

TEST(AssetLookup, MissingEntryPageFailsWithThePath) {
  // With no "/index.html" in the source the final fallback fails too, and the error must quote the
  // requested path. An asset that exists is still served.
  MapSource empty(std::map<std::string, std::string>{{"/a.css", "x"}});
  auto r = serve_asset(empty, "/b/c");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "asset not found: /b/c");
  EXPECT_TRUE(serve_asset(empty, "/a.css"));
}

TEST(AssetLookup, PercentDecodingReplacesBadUtf8) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Malformed escapes stay as written, while decoded bytes that aren't valid UTF-8 become U+FFFD
  // (EF BF BD). The cut-off sequence E2 82 yields one replacement and keeps the "x"; the encoded
  // surrogate ED A0 80 yields three, one per byte.
  const Case cases[] = {{"a%2Fb", "a/b"},
                        {"%zz", "%zz"},
                        {"100%", "100%"},
                        {"%C3%A9", "\xC3\xA9"},
                        {"%FF", "\xEF\xBF\xBD"},
                        {"%C3", "\xEF\xBF\xBD"},
                        {"%E2%82x", "\xEF\xBF\xBDx"},
                        {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}};
  for (const auto& c : cases) EXPECT_EQ(percent_decode_lossy(c.in), c.out) << c.in;
}

TEST(AssetLookup, MediaTypes) {
  struct Case {
    const char* key;
    const char* type;
  };
  // The last row has its dot in a directory name, which must not count as an extension.
  const Case cases[] = {{"/a.js", "text/javascript"},
                        {"/a.mjs", "text/javascript"},
                        {"/a.wasm", "application/wasm"},
                        {"/f.woff2", "font/woff2"},
                        {"/x.svg", "image/svg+xml"},
                        {"/noext", "application/octet-stream"},
                        {"/dir.d/file", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(media_type_for(c.key), c.type) << c.key;
}

std::string compress(const std::string& s) {
  std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
  std::size_t len = out.size();
  // len carries the buffer's capacity in and the compressed size out, hence the resize below.
  // EXPECT is used because ASSERT can't appear in a function that returns a value.
  EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, s.size(), reinterpret_cast<const uint8_t*>(s.data()),
                                    &len, reinterpret_cast<uint8_t*>(out.data())));
  out.resize(len);
  return out;
}

TEST(Brotli, RoundTripAndBrokenStreams) {
  std::string big(100000, 'x');
  // Every seventh byte becomes a varying letter (index 7 gives 'h', 14 gives 'o'), so the input
  // isn't one long run.
  for (std::size_t i = 0; i < big.size(); i += 7) big[i] = static_cast<char>('a' + i % 26);
  for (const std::string& s : {std::string(), std::string("\n"), big}) {
    auto d = brotli_decode(compress(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
  }
  std::string packed = compress(big);
  EXPECT_FALSE(brotli_decode(packed.substr(0, packed.size() / 2)));  // truncated
  EXPECT_FALSE(brotli_decode(packed + "junk"));                       // trailing bytes
  EXPECT_FALSE(brotli_decode("\xff\xff\xff\xff"));
}

// The built interface: its code and styles carry a content hash in their names, and the entry page
// loads them from its own origin only, with no inline script.
TEST(EmbeddedTable, InterfaceChunksHaveHashedNames) {
  AssetTable t;
  // Requires a dash and eight characters before the extension: "/assets/app-AbCd1234.js" matches,
  // "/assets/app.js" doesn't.
  const std::regex hashed(R"(/assets/[A-Za-z0-9_.-]+-[A-Za-z0-9_-]{8}\.(js|css))");
  std::size_t chunks = 0;
  for (auto k : t.keys()) {
    if (!k.starts_with("/assets/")) continue;
    ++chunks;
    EXPECT_TRUE(std::regex_match(std::string(k), hashed)) << k;
  }
  // Without this count, a table with no chunks would pass the loop unchecked.
  EXPECT_GT(chunks, 0u);
  auto page = t.get("/index.html");
  ASSERT_TRUE(page);
  // The "re" delimiter is needed because the pattern contains a parenthesis followed by a quote,
  // which would end a plain raw string.
  const std::regex src(R"re((?:src|href)="([^"]*)")re");
  std::size_t refs = 0;
  // The iterator refers to both the page text and the regex, so both must outlive the loop.
  for (std::sregex_iterator it(page->begin(), page->end(), src), end; it != end; ++it) {
    std::string ref = (*it)[1];
    ++refs;
    EXPECT_TRUE(std::regex_match(ref, hashed)) << ref;
    EXPECT_TRUE(t.get(ref)) << ref;
  }
  EXPECT_GT(refs, 0u);
  // An unknown page gets only the global hashes, so equality means the entry page adds none of its
  // own.
  EXPECT_TRUE(t.csp_hashes("/index.html") == t.csp_hashes("/no-such-page.html"));  // no inline script
}

// The table this build embeds.
TEST(EmbeddedTable, HoldsTheInterfaceAndHelpWithHashes) {
  AssetTable t;
  ASSERT_GT(t.size(), 0u);
  auto keys = t.keys();
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  std::size_t scripts = 0, html = 0;
  for (auto k : keys) {
    if (k.ends_with(".js") || k.ends_with(".mjs")) ++scripts;
    if (k.ends_with(".html")) ++html;
    EXPECT_TRUE(t.get(k).has_value()) << k;
  }
  auto global = t.csp_hashes("/no-such-page.html");
  EXPECT_EQ(global.size(), scripts);
  for (auto& h : global) {
    // A SHA-256 digest is 32 bytes, or 44 base64 characters; with "sha256-" (7) and two quotes
    // that makes 53.
    EXPECT_EQ(h.size(), 53u) << h;
    EXPECT_TRUE(h.starts_with("'sha256-")) << h;
  }
  EXPECT_EQ(t.csp_hashes("/index.html"), global);  // the entry page has no inline script
  auto help = t.csp_hashes("/aide/index.html");
  EXPECT_EQ(help.size(), global.size() + 1);
  for (const char* k : {"/index.html", "/aide/index.html", "/aide/en/index.html", "/aide/guide/securite.html",
                        "/aide/en/guide/security.html", "/aide/modules/plan-action.html"}) {
    EXPECT_TRUE(t.get(k)) << k;
  }
  // An empty file must come back as a present, empty value, distinct from a missing one.
  auto empty = t.get("/aide/vp-icons.css");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
  EXPECT_GE(html, 46u);
}

}  // namespace
}  // namespace vx::shell
