#include "auth/crypto/secret.hpp"

#include <sodium.h>

namespace vx {

void secure_zero(void* p, std::size_t n) {
  if (n > 0) sodium_memzero(p, n);
}

void wipe_and_free_secret(std::string& s) {
  if (s.capacity() == 0) return;
  // Growing to the capacity never reallocates, and makes every byte of the buffer part of the
  // string, so the whole buffer can be overwritten through the string's own storage.
  s.resize(s.capacity());
  volatile char* p = s.data();
  for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
  std::string().swap(s);
}

std::string copy_secret_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  out.assign(s.data(), s.size());
  return out;
}

}  // namespace vx
