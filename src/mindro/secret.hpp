#pragma once
// A secret text (a provider key, or a header line carrying one) that overwrites its whole buffer
// with zeros when it goes, however the call that held it ends.

#include <string>
#include <string_view>
#include <utility>

#include "base/json.hpp"

namespace vx::mindro {

class SecretString {
 public:
  SecretString() = default;
  // Takes the text and wipes the caller's copy.
  explicit SecretString(std::string& s) : s_(s) { wipe_string(s); }
  explicit SecretString(std::string_view s) : s_(s) {}
  SecretString(const SecretString& o) : s_(o.s_) {}
  // A move copies, then wipes the source: a short string's bytes would stay in its inline buffer.
  SecretString(SecretString&& o) : s_(o.s_) { wipe_string(o.s_); }
  SecretString& operator=(const SecretString& o) {
    if (this != &o) {
      wipe_string(s_);
      s_ = o.s_;
    }
    return *this;
  }
  SecretString& operator=(SecretString&& o) {
    if (this != &o) {
      wipe_string(s_);
      s_ = o.s_;
      wipe_string(o.s_);
    }
    return *this;
  }
  ~SecretString() { wipe_string(s_); }

  std::string_view view() const { return s_; }
  const char* c_str() const { return s_.c_str(); }
  bool empty() const { return s_.empty(); }
  std::size_t size() const { return s_.size(); }

 private:
  std::string s_;
};

}  // namespace vx::mindro
