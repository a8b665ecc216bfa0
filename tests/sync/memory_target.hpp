#pragma once
// A target held in memory for the sync tests, with a fault to plant: the n-th operation from now
// fails as an unreachable server would (the process's state then is what a crash at that step
// leaves, the database having committed what it had).

#include <map>
#include <optional>
#include <string>

#include "sync/target.hpp"

namespace vx::sync::test {

class MemoryTarget : public Target {
 public:
  std::map<std::string, std::string> files;
  std::optional<int> fail_after;  // operations left before one fails
  // The next PUT under this prefix stores its file and then fails, as an answer lost on the way
  // back would (the writer cannot tell the file is there).
  std::optional<std::string> lose_put_answer;
  int operations = 0;

  TargetResult<std::vector<std::string>> list(std::string_view dir, std::size_t max_entries) override {
    if (auto f = fault()) return std::unexpected(*f);
    std::vector<std::string> out;
    const std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
    for (const auto& [name, _] : files) {
      if (name.rfind(prefix, 0) != 0) continue;
      auto rest = name.substr(prefix.size());
      auto slash = rest.find('/');
      std::string entry = slash == std::string::npos ? rest : rest.substr(0, slash);
      if (out.empty() || out.back() != entry) out.push_back(entry);
    }
    if (out.size() > max_entries) return std::unexpected(TargetError{TargetErrorKind::too_large, "listing"});
    return out;
  }
  TargetResult<std::string> get(std::string_view name, std::size_t max_bytes) override {
    if (auto f = fault()) return std::unexpected(*f);
    auto it = files.find(std::string(name));
    if (it == files.end()) return std::unexpected(TargetError{TargetErrorKind::not_found, std::string(name)});
    if (it->second.size() > max_bytes) return std::unexpected(TargetError{TargetErrorKind::too_large, "file"});
    return it->second;
  }
  TargetResult<void> put_new(std::string_view name, std::string_view bytes) override {
    if (auto f = fault()) return std::unexpected(*f);
    if (files.contains(std::string(name))) return std::unexpected(TargetError{TargetErrorKind::exists, ""});
    files[std::string(name)] = std::string(bytes);
    if (lose_put_answer && name.starts_with(*lose_put_answer)) {
      lose_put_answer.reset();
      return std::unexpected(TargetError{TargetErrorKind::timeout, "answer lost"});
    }
    return {};
  }
  TargetResult<void> replace(std::string_view name, std::string_view bytes) override {
    if (auto f = fault()) return std::unexpected(*f);
    files[std::string(name)] = std::string(bytes);
    return {};
  }
  TargetResult<void> remove(std::string_view name) override {
    if (auto f = fault()) return std::unexpected(*f);
    files.erase(std::string(name));
    return {};
  }

 private:
  std::optional<TargetError> fault() {
    ++operations;
    if (!fail_after) return std::nullopt;
    if (*fail_after == 0) {
      fail_after.reset();
      return TargetError{TargetErrorKind::unreachable, "planted fault"};
    }
    --*fail_after;
    return std::nullopt;
  }
};

}  // namespace vx::sync::test
