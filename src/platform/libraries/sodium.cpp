// libsodium, opened by the first call that needs it (a key unwrapped at login, a record sealed,
// a token drawn, an update's signature checked): a start that answers the interface's first
// requests calls none of its functions.
#include <sodium.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
// Defines the libsodium functions the program uses under their own C names and passes the calls to
// the shared library. The constants callers size their buffers with, such as the key and nonce
// lengths, are macros in sodium.h and need no library. The encrypt and decrypt entries take their
// arguments in different orders: nsec is seventh in one and third in the other. Since the pointers
// are of like type, a mix-up can compile, so check both lists against the header when changing
// them.
vx::platform::LazyLibrary sodium("libsodium.so.23");
}  // namespace

extern "C" {

// Must succeed before the other functions are used. It returns 0 the first time, 1 when already
// initialised and -1 on failure, so callers test for a negative value, not for nonzero. Output
// sizes to keep in mind below: sealing adds a 16-byte tag, so 100 bytes become 116; hex needs two
// characters a byte and a terminator, so 32 bytes need 65; padded base64 of 32 bytes needs 45, the
// terminator included. The crypto_generichash steps run init, update, final, with the same outlen
// in the first and the last.
VX_FORWARD(sodium, int, sodium_init, (void), ())
VX_FORWARD(sodium, void, randombytes_buf, (void* const buf, const size_t size), (buf, size))
VX_FORWARD(sodium, void, sodium_memzero, (void* const pnt, const size_t len), (pnt, len))
VX_FORWARD(sodium, int, sodium_memcmp, (const void* const b1, const void* const b2, size_t len), (b1, b2, len))

VX_FORWARD(sodium, int, crypto_aead_xchacha20poly1305_ietf_encrypt,
           (unsigned char* c, unsigned long long* clen_p, const unsigned char* m, unsigned long long mlen,
            const unsigned char* ad, unsigned long long adlen, const unsigned char* nsec, const unsigned char* npub,
            const unsigned char* k),
           (c, clen_p, m, mlen, ad, adlen, nsec, npub, k))
VX_FORWARD(sodium, int, crypto_aead_xchacha20poly1305_ietf_decrypt,
           (unsigned char* m, unsigned long long* mlen_p, unsigned char* nsec, const unsigned char* c,
            unsigned long long clen, const unsigned char* ad, unsigned long long adlen, const unsigned char* npub,
            const unsigned char* k),
           (m, mlen_p, nsec, c, clen, ad, adlen, npub, k))

VX_FORWARD(sodium, int, crypto_generichash,
           (unsigned char* out, size_t outlen, const unsigned char* in, unsigned long long inlen,
            const unsigned char* key, size_t keylen),
           (out, outlen, in, inlen, key, keylen))
VX_FORWARD(sodium, int, crypto_generichash_init,
           (crypto_generichash_state * state, const unsigned char* key, const size_t keylen, const size_t outlen),
           (state, key, keylen, outlen))
VX_FORWARD(sodium, int, crypto_generichash_update,
           (crypto_generichash_state * state, const unsigned char* in, unsigned long long inlen), (state, in, inlen))
VX_FORWARD(sodium, int, crypto_generichash_final,
           (crypto_generichash_state * state, unsigned char* out, const size_t outlen), (state, out, outlen))
VX_FORWARD(sodium, int, crypto_hash_sha256, (unsigned char* out, const unsigned char* in, unsigned long long inlen),
           (out, in, inlen))
VX_FORWARD(sodium, int, crypto_sign_verify_detached,
           (const unsigned char* sig, const unsigned char* m, unsigned long long mlen, const unsigned char* pk),
           (sig, m, mlen, pk))

VX_FORWARD(sodium, size_t, sodium_base64_encoded_len, (const size_t bin_len, const int variant), (bin_len, variant))
VX_FORWARD(sodium, char*, sodium_bin2base64,
           (char* const b64, const size_t b64_maxlen, const unsigned char* const bin, const size_t bin_len,
            const int variant),
           (b64, b64_maxlen, bin, bin_len, variant))
VX_FORWARD(sodium, int, sodium_base642bin,
           (unsigned char* const bin, const size_t bin_maxlen, const char* const b64, const size_t b64_len,
            const char* const ignore, size_t* const bin_len, const char** const b64_end, const int variant),
           (bin, bin_maxlen, b64, b64_len, ignore, bin_len, b64_end, variant))
VX_FORWARD(sodium, char*, sodium_bin2hex,
           (char* const hex, const size_t hex_maxlen, const unsigned char* const bin, const size_t bin_len),
           (hex, hex_maxlen, bin, bin_len))

}  // extern "C"
