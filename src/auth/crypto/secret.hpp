#pragma once
// Buffers that hold secrets (passwords, recovery phrases, keys, key material) are overwritten
// with zeros before their memory is released, with writes the compiler may not remove.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

// Overwrites `n` bytes at `p` with zeros; never optimised away.
void secure_zero(void* p, std::size_t n);

// Overwrites the whole capacity of `s` (not only its length) with zeros, then frees it. A string
// of capacity 0 is left alone. Afterwards `s` is empty.
void wipe_and_free_secret(std::string& s);

// A copy of exactly `s`'s length, so that the copy can be wiped whole.
std::string copy_secret_text(std::string_view s);

// Fixed-size secret bytes, wiped on destruction and before being overwritten.
template <std::size_t N>
class SecretBytes {
 public:
  SecretBytes() { bytes_.fill(0); }
  explicit SecretBytes(std::span<const std::uint8_t, N> src) { assign(src); }
  SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
  SecretBytes& operator=(const SecretBytes& o) {
    if (this != &o) bytes_ = o.bytes_;
    return *this;
  }
  ~SecretBytes() { wipe(); }

  void assign(std::span<const std::uint8_t, N> src) {
    for (std::size_t i = 0; i < N; ++i) bytes_[i] = src[i];
  }
  void wipe() { secure_zero(bytes_.data(), N); }

  std::uint8_t* data() { return bytes_.data(); }
  const std::uint8_t* data() const { return bytes_.data(); }
  static constexpr std::size_t size() { return N; }
  std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
  std::span<const std::uint8_t, N> span() const { return std::span<const std::uint8_t, N>(bytes_); }
  std::uint8_t& operator[](std::size_t i) { return bytes_[i]; }
  const std::uint8_t& operator[](std::size_t i) const { return bytes_[i]; }
  bool operator==(const SecretBytes& o) const { return bytes_ == o.bytes_; }

 private:
  std::array<std::uint8_t, N> bytes_;
};

using Key32 = SecretBytes<32>;

// A text secret that is wiped (whole capacity) when it goes out of scope.
class SecretString {
 public:
  SecretString() = default;
  explicit SecretString(std::string s) : s_(std::move(s)) {}
  // Copies `s` and wipes it: a moved-from short string would keep its bytes in place.
  static SecretString take(std::string& s) {
    SecretString out(copy_secret_text(s));
    wipe_and_free_secret(s);
    return out;
  }
  SecretString(const SecretString& o) : s_(copy_secret_text(o.s_)) {}
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      wipe_and_free_secret(s_);
      s_ = copy_secret_text(o.s_);
    }
    return *this;
  }
  SecretString(SecretString&& o) noexcept : s_(std::move(o.s_)) { o.s_.clear(); }
  SecretString& operator=(SecretString&& o) noexcept {
    if (this != &o) {
      wipe_and_free_secret(s_);
      s_ = std::move(o.s_);
      o.s_.clear();
    }
    return *this;
  }
  ~SecretString() { wipe_and_free_secret(s_); }

  const std::string& str() const { return s_; }
  std::string_view view() const { return s_; }
  bool empty() const { return s_.empty(); }
  std::size_t size() const { return s_.size(); }
  std::span<const std::uint8_t> bytes() const { return {reinterpret_cast<const std::uint8_t*>(s_.data()), s_.size()}; }
  bool operator==(const SecretString& o) const { return s_ == o.s_; }

 private:
  std::string s_;
};

// A growable byte buffer for secret or private data (a decrypted database copy, for instance):
// its whole capacity is overwritten with zeros when it is released.
class SecretVector {
 public:
  SecretVector() = default;
  explicit SecretVector(std::size_t n) : v_(n) {}
  SecretVector(SecretVector&& o) noexcept : v_(std::move(o.v_)) {}
  SecretVector& operator=(SecretVector&& o) noexcept {
    if (this != &o) {
      wipe();
      v_ = std::move(o.v_);
    }
    return *this;
  }
  SecretVector(const SecretVector&) = delete;
  SecretVector& operator=(const SecretVector&) = delete;
  ~SecretVector() { wipe(); }

  void wipe() {
    if (v_.capacity() == 0) return;
    v_.resize(v_.capacity());
    secure_zero(v_.data(), v_.size());
    std::vector<std::uint8_t>().swap(v_);
  }
  void resize(std::size_t n) { v_.resize(n); }
  std::uint8_t* data() { return v_.data(); }
  const std::uint8_t* data() const { return v_.data(); }
  std::size_t size() const { return v_.size(); }
  bool empty() const { return v_.empty(); }
  std::span<const std::uint8_t> span() const { return {v_.data(), v_.size()}; }
  std::span<std::uint8_t> span() { return {v_.data(), v_.size()}; }

 private:
  std::vector<std::uint8_t> v_;
};

}  // namespace vx
