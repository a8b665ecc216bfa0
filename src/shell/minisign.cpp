/*
 * Checks a minisign signature with libsodium and hands back its trusted comment. The key and the
 * signature text are decoded and checked for length, algorithm and key id before any cryptography.
 * Then two Ed25519 checks must pass: one over the message, one over the first signature joined
 * with the comment.
 */
#include "shell/minisign.hpp"

#include <sodium.h>

#include <vector>

namespace vx::shell {

namespace {

// The views point into `t`, whose storage must outlive them. A final newline adds no empty line:
// "a\nb\n" gives two.
std::vector<std::string_view> lines(std::string_view t) {
  std::vector<std::string_view> out;
  while (!t.empty()) {
    auto nl = t.find('\n');
    auto line = t.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return out;
}

constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::optional<std::vector<unsigned char>> decode_base64(std::string_view text) {
  std::vector<unsigned char> out(text.size() * 3 / 4 + 3);
  std::size_t len = 0;
  // With no end pointer given, libsodium fails on text it cannot decode completely, so trailing
  // junk gives none.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \r\n", &len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

Expected<std::string, std::string> verify_minisign(std::string_view public_key, std::string_view signature,
                                                   std::string_view message) {
  if (sodium_init() < 0) return std::unexpected("libsodium indisponible");
  // The key: either the key line itself (42 bytes once decoded) or the whole key file in base64.
  auto raw = decode_base64(public_key);
  if (!raw) return std::unexpected("clé publique invalide");
  if (raw->size() != 42) {
    // A copy, since `ls` holds views into it while `raw` is replaced by the decoded second line.
    std::string file(raw->begin(), raw->end());
    auto ls = lines(file);
    if (ls.size() < 2) return std::unexpected("clé publique invalide");
    raw = decode_base64(ls[1]);
    if (!raw || raw->size() != 42) return std::unexpected("clé publique invalide");
  }
  if ((*raw)[0] != 'E' || (*raw)[1] != 'd') return std::unexpected("clé publique invalide");
  // Layout of the 42 bytes: 2 for the algorithm, 8 for the key id, 32 for the public key. These
  // pointers need `raw` to stay unchanged from here on.
  const unsigned char* key_id = raw->data() + 2;
  const unsigned char* pk = raw->data() + 10;

  auto ls = lines(signature);
  if (ls.size() < 4 || !ls[2].starts_with(kTrusted)) return std::unexpected("signature mal formée");
  auto sig = decode_base64(ls[1]);
  auto global = decode_base64(ls[3]);
  // 74 is 2 algorithm bytes, 8 key id bytes and a 64-byte signature; the global signature is 64
  // bytes alone.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected("signature mal formée");
  bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return std::unexpected("algorithme de signature inconnu");
  if (sodium_memcmp(sig->data() + 2, key_id, 8) != 0) return std::unexpected("signature d'une autre clé");
  const unsigned char* s = sig->data() + 10;

  int ok;
  // "ED" signs the 64-byte BLAKE2b hash of the message, "Ed" the message itself.
  if (prehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(s, digest, sizeof digest, pk);
  } else {
    ok = crypto_sign_verify_detached(s, reinterpret_cast<const unsigned char*>(message.data()), message.size(), pk);
  }
  if (ok != 0) return std::unexpected("signature invalide");

  std::string comment(ls[2].substr(kTrusted.size()));
  // The global signature covers the 64 signature bytes followed by the comment without its prefix,
  // which ties the comment to this very signature.
  std::vector<unsigned char> signed_comment(s, s + 64);
  signed_comment.insert(signed_comment.end(), comment.begin(), comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk) != 0) {
    return std::unexpected("commentaire de confiance invalide");
  }
  return comment;
}

}  // namespace vx::shell
