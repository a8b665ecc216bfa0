#pragma once
// A target that remembers how its last failure went, so that a pass that failed on the target
// can be told apart (full, unreachable, refused...) from the message the engine built of it.

#include <optional>

#include "sync/target.hpp"

namespace vx::sync {

class WatchedTarget final : public Target {
 public:
  explicit WatchedTarget(Target& inner) : inner_(inner) {}

  TargetResult<std::vector<std::string>> list(std::string_view dir, std::size_t max_entries) override {
    return seen(inner_.list(dir, max_entries));
  }
  TargetResult<std::string> get(std::string_view name, std::size_t max_bytes) override {
    return seen(inner_.get(name, max_bytes));
  }
  TargetResult<void> put_new(std::string_view name, std::string_view bytes) override {
    return seen(inner_.put_new(name, bytes));
  }
  TargetResult<void> replace(std::string_view name, std::string_view bytes) override {
    return seen(inner_.replace(name, bytes));
  }
  TargetResult<void> remove(std::string_view name) override { return seen(inner_.remove(name)); }
  TargetResult<std::size_t> sweep_parts(std::string_view dir, std::string_view leaf_prefix,
                                        std::chrono::system_clock::time_point before) override {
    return seen(inner_.sweep_parts(dir, leaf_prefix, before));
  }

  // The last failure that was not an answer the engine expects (absent files, a name taken).
  const std::optional<TargetError>& last_failure() const { return last_; }

 private:
  template <class R>
  R seen(R r) {
    if (!r && r.error().kind != TargetErrorKind::not_found && r.error().kind != TargetErrorKind::exists) {
      last_ = r.error();
    }
    return r;
  }

  Target& inner_;
  std::optional<TargetError> last_;
};

}  // namespace vx::sync
