// Build-time generator of the embedded asset table.
//
//   assetgen <out_dir> <root>[=<prefix>] ...
//
// Walks every root (files under <root> get the key "/" + <prefix> + relative path), compresses each
// file into one Brotli stream (22-bit window), and writes:
//   <out_dir>/assets.bin        the compressed streams, back to back
//   <out_dir>/assets_blob.S     the blob, pulled into the object file with .incbin
//   <out_dir>/assets_index.cpp  the sorted key table (offsets into the blob), the script hashes of
//                               every .js/.mjs file and the inline-script hashes of every page
// Keys are sorted byte-wise so that the run-time lookup is a binary search over static data.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string brotli(const std::string& data) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(data.size());
  if (cap == 0) cap = data.size() + 1024;
  std::string out(cap, '\0');
  std::size_t len = cap;
  if (!BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, data.size(), reinterpret_cast<const uint8_t*>(data.data()),
                             &len, reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(len);
  return out;
}

std::string hash_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char b64[64] = {};
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Texts of the <script> elements without a src attribute, in document order. A small scanner is
// enough: the pages are our own build output.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string low = lower(html);
  std::size_t pos = 0;
  while ((pos = low.find("<script", pos)) != std::string::npos) {
    char after = pos + 7 < low.size() ? low[pos + 7] : '\0';
    if (after != '>' && !std::isspace(static_cast<unsigned char>(after))) {
      pos += 7;
      continue;
    }
    std::size_t tag_end = low.find('>', pos);
    if (tag_end == std::string::npos) break;
    std::string attrs = low.substr(pos + 7, tag_end - pos - 7);
    std::size_t close = low.find("</script", tag_end + 1);
    if (close == std::string::npos) break;
    bool has_src = false;
    for (std::size_t i = attrs.find("src"); i != std::string::npos; i = attrs.find("src", i + 1)) {
      bool start_ok = i == 0 || std::isspace(static_cast<unsigned char>(attrs[i - 1]));
      std::size_t j = i + 3;
      while (j < attrs.size() && std::isspace(static_cast<unsigned char>(attrs[j]))) ++j;
      if (start_ok && j < attrs.size() && attrs[j] == '=') has_src = true;
    }
    if (!has_src) out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 8;
  }
  return out;
}

std::string cxx_literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '@' || c == ' ' || c == '+' ||
        c == '=' || c == '\'') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

struct Entry {
  std::string key;
  std::size_t offset = 0;
  std::size_t length = 0;
};

void write_if_changed(const fs::path& p, const std::string& text) {
  if (fs::exists(p) && read_all(p) == text) return;
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) try {
  if (argc < 3) {
    std::cerr << "usage: assetgen <out_dir> <root>[=<prefix>]...\n";
    return 2;
  }
  fs::path out_dir = argv[1];
  fs::create_directories(out_dir);

  std::map<std::string, fs::path> files;  // key -> source file, sorted byte-wise
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    std::string prefix;
    if (auto eq = arg.find('='); eq != std::string::npos) {
      prefix = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      if (!prefix.empty() && prefix.back() != '/') prefix += '/';
    }
    fs::path root = arg;
    if (!fs::is_directory(root)) throw std::runtime_error("not a folder: " + arg);
    for (auto& de : fs::recursive_directory_iterator(root)) {
      if (!de.is_regular_file()) continue;
      std::string rel = fs::relative(de.path(), root).generic_string();
      files["/" + prefix + rel] = de.path();
    }
  }

  std::string blob;
  std::vector<Entry> entries;
  std::vector<std::string> script_hashes;
  std::vector<std::pair<std::string, std::vector<std::string>>> pages;
  for (auto& [key, path] : files) {
    std::string data = read_all(path);
    std::string packed = brotli(data);
    entries.push_back({key, blob.size(), packed.size()});
    blob += packed;
    if (ends_with(key, ".js") || ends_with(key, ".mjs")) script_hashes.push_back(hash_source(data));
    if (ends_with(key, ".html")) {
      std::vector<std::string> hs;
      for (auto& s : inline_scripts(data)) hs.push_back(hash_source(s));
      pages.emplace_back(key, std::move(hs));
    }
  }

  write_if_changed(out_dir / "assets.bin", blob);
  std::string bin = fs::absolute(out_dir / "assets.bin").string();
  std::ostringstream s;
  s << "  .section .rodata.vx_assets,\"a\"\n  .balign 16\n  .globl vx_asset_blob\n  .type vx_asset_blob, @object\n"
    << "vx_asset_blob:\n  .incbin \"" << bin << "\"\n  .byte 0\n"
    << "  .size vx_asset_blob, . - vx_asset_blob\n  .section .note.GNU-stack,\"\",@progbits\n";
  write_if_changed(out_dir / "assets_blob.S", s.str());

  std::ostringstream c;
  c << "// Generated by assetgen; do not edit.\n#include \"shell/asset_data.hpp\"\n\n"
    << "extern \"C\" const unsigned char vx_asset_blob[];\n\nnamespace vx::shell::data {\nnamespace {\n";
  c << "const AssetRecord kAssetRows[] = {\n";
  for (auto& e : entries) c << "  {" << cxx_literal(e.key) << ", " << e.offset << "u, " << e.length << "u},\n";
  c << "  {\"\", 0u, 0u}};\n";
  c << "const std::string_view kScriptRows[] = {\n";
  for (auto& h : script_hashes) c << "  " << cxx_literal(h) << ",\n";
  c << "  \"\"};\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    c << "const std::string_view kPageHashes" << i << "[] = {";
    for (auto& h : pages[i].second) c << cxx_literal(h) << ", ";
    c << "\"\"};\n";
  }
  c << "const PageRecord kPageRows[] = {\n";
  for (std::size_t i = 0; i < pages.size(); ++i) {
    c << "  {" << cxx_literal(pages[i].first) << ", kPageHashes" << i << ", " << pages[i].second.size() << "u},\n";
  }
  c << "  {\"\", nullptr, 0u}};\n}  // namespace\n\n";
  c << "const EmbeddedData kEmbedded{vx_asset_blob, kAssetRows, " << entries.size() << "u, kScriptRows, "
    << script_hashes.size() << "u, kPageRows, " << pages.size() << "u};\n\n}  // namespace vx::shell::data\n";
  write_if_changed(out_dir / "assets_index.cpp", c.str());
  std::cout << "assetgen: " << entries.size() << " assets, " << script_hashes.size() << " script hashes, "
            << pages.size() << " pages\n";
  return 0;
} catch (const std::exception& e) {
  std::cerr << "assetgen: " << e.what() << "\n";
  return 1;
}
