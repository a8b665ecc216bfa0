// OpenSSL (libcrypto and libssl), opened by the first use: the database engine's cipher at the
// first login, the mail client's TLS at the first exchange. Loading both at start costs more than
// all the other libraries of a headless start together.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
// Gives the program's OpenSSL calls a local definition under OpenSSL's own C names, so callers
// include the usual headers and call as if linked directly, while the work is done in the shared
// library. An entry states the library object, the return type, the name, the parameters and the
// arguments passed on. Because the OpenSSL headers are included above, an entry whose return type
// or parameter list differs from theirs does not compile. A swap of two arguments of like type,
// such as key and iv in EVP_CipherInit_ex, does compile and shows only at run time.
vx::platform::LazyLibrary crypto("libcrypto.so.3");
// libssl is itself built on libcrypto, so both names must carry the same major number, here 3:
// objects cross between them. The store from SSL_CTX_get_cert_store is what X509_STORE_load_file
// takes, and the code from SSL_get_verify_result is what X509_verify_cert_error_string explains.
// SSL failures are queued in libcrypto, per thread, and SSL_get_error looks at that queue too, so
// it must run on the thread that made the failing call, with no stale error left from earlier.
// Keep the two ctrl entries even if no caller names them: header macros such as
// SSL_set_tlsext_host_name expand to them.
vx::platform::LazyLibrary ssl("libssl.so.3");
}  // namespace

extern "C" {

// ---- libcrypto ----------------------------------------------------------------------------------
VX_FORWARD(crypto, void, ERR_clear_error, (void), ())
VX_FORWARD(crypto, char*, ERR_error_string, (unsigned long e, char* buf), (e, buf))
VX_FORWARD(crypto, void, ERR_error_string_n, (unsigned long e, char* buf, size_t len), (e, buf, len))
VX_FORWARD(crypto, unsigned long, ERR_get_error, (void), ())
VX_FORWARD(crypto, unsigned long, ERR_peek_error, (void), ())
VX_FORWARD(crypto, void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
VX_FORWARD(crypto, EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
VX_FORWARD(crypto, int, EVP_CIPHER_CTX_set_padding, (EVP_CIPHER_CTX * c, int pad), (c, pad))
VX_FORWARD(crypto, int, EVP_CIPHER_get_block_size, (const EVP_CIPHER* cipher), (cipher))
VX_FORWARD(crypto, int, EVP_CIPHER_get_iv_length, (const EVP_CIPHER* cipher), (cipher))
VX_FORWARD(crypto, int, EVP_CIPHER_get_key_length, (const EVP_CIPHER* cipher), (cipher))
VX_FORWARD(crypto, int, EVP_CIPHER_get_nid, (const EVP_CIPHER* cipher), (cipher))
VX_FORWARD(crypto, int, EVP_CipherFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl))
VX_FORWARD(crypto, int, EVP_CipherInit_ex,
           (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
            const unsigned char* iv, int enc),
           (ctx, cipher, impl, key, iv, enc))
VX_FORWARD(crypto, int, EVP_CipherUpdate,
           (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
           (ctx, out, outl, in, inl))
VX_FORWARD(crypto, void, EVP_MAC_CTX_free, (EVP_MAC_CTX * ctx), (ctx))
VX_FORWARD(crypto, EVP_MAC_CTX*, EVP_MAC_CTX_new, (EVP_MAC * mac), (mac))
VX_FORWARD(crypto, EVP_MAC*, EVP_MAC_fetch, (OSSL_LIB_CTX * libctx, const char* algorithm, const char* properties),
           (libctx, algorithm, properties))
VX_FORWARD(crypto, int, EVP_MAC_final, (EVP_MAC_CTX * ctx, unsigned char* out, size_t* outl, size_t outsize),
           (ctx, out, outl, outsize))
VX_FORWARD(crypto, void, EVP_MAC_free, (EVP_MAC * mac), (mac))
VX_FORWARD(crypto, int, EVP_MAC_init,
           (EVP_MAC_CTX * ctx, const unsigned char* key, size_t keylen, const OSSL_PARAM params[]),
           (ctx, key, keylen, params))
VX_FORWARD(crypto, int, EVP_MAC_update, (EVP_MAC_CTX * ctx, const unsigned char* data, size_t datalen),
           (ctx, data, datalen))
VX_FORWARD(crypto, int, EVP_MD_get_size, (const EVP_MD* md), (md))
VX_FORWARD(crypto, const EVP_CIPHER*, EVP_aes_256_cbc, (void), ())
VX_FORWARD(crypto, const EVP_MD*, EVP_sha1, (void), ())
VX_FORWARD(crypto, const EVP_MD*, EVP_sha256, (void), ())
VX_FORWARD(crypto, const EVP_MD*, EVP_sha512, (void), ())
VX_FORWARD(crypto, const char*, OBJ_nid2sn, (int n), (n))
VX_FORWARD(crypto, void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
VX_FORWARD(crypto, const char*, OpenSSL_version, (int type), (type))
VX_FORWARD(crypto, int, PKCS5_PBKDF2_HMAC,
           (const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter, const EVP_MD* digest,
            int keylen, unsigned char* out),
           (pass, passlen, salt, saltlen, iter, digest, keylen, out))
VX_FORWARD(crypto, void, RAND_add, (const void* buf, int num, double randomness), (buf, num, randomness))
VX_FORWARD(crypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
VX_FORWARD(crypto, int, X509_STORE_load_file, (X509_STORE * ctx, const char* file), (ctx, file))
VX_FORWARD(crypto, int, X509_VERIFY_PARAM_set1_ip_asc, (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc))
VX_FORWARD(crypto, const char*, X509_verify_cert_error_string, (long n), (n))

// ---- libssl -------------------------------------------------------------------------------------
VX_FORWARD(ssl, long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg), (ctx, cmd, larg, parg))
VX_FORWARD(ssl, void, SSL_CTX_free, (SSL_CTX * ctx), (ctx))
VX_FORWARD(ssl, int, SSL_CTX_up_ref, (SSL_CTX * ctx), (ctx))
VX_FORWARD(ssl, X509_STORE*, SSL_CTX_get_cert_store, (const SSL_CTX* ctx), (ctx))
VX_FORWARD(ssl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
VX_FORWARD(ssl, int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
VX_FORWARD(ssl, void, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb callback), (ctx, mode, callback))
VX_FORWARD(ssl, int, SSL_connect, (SSL * s), (s))
VX_FORWARD(ssl, long, SSL_ctrl, (SSL * s, int cmd, long larg, void* parg), (s, cmd, larg, parg))
VX_FORWARD(ssl, void, SSL_free, (SSL * s), (s))
VX_FORWARD(ssl, X509_VERIFY_PARAM*, SSL_get0_param, (SSL * s), (s))
VX_FORWARD(ssl, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
VX_FORWARD(ssl, long, SSL_get_verify_result, (const SSL* s), (s))
VX_FORWARD(ssl, SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
VX_FORWARD(ssl, int, SSL_read, (SSL * s, void* buf, int num), (s, buf, num))
VX_FORWARD(ssl, int, SSL_set1_host, (SSL * s, const char* hostname), (s, hostname))
VX_FORWARD(ssl, int, SSL_set_fd, (SSL * s, int fd), (s, fd))
VX_FORWARD(ssl, int, SSL_write, (SSL * s, const void* buf, int num), (s, buf, num))
VX_FORWARD(ssl, const SSL_METHOD*, TLS_client_method, (void), ())

}  // extern "C"
