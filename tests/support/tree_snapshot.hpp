#pragma once
// Every entry below a folder with its kind and bytes, links by their target text (never
// followed), to tell that a tree is byte for byte what it was.

#include <filesystem>
#include <map>
#include <string>

#include "support/files.hpp"

namespace vx::test {

inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto& p = it->path();
    const std::string key = p.lexically_relative(root).string();
    if (it->is_symlink()) {
      out[key] = "link:" + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      out[key] = "dir";
    } else {
      out[key] = "file:" + read_file(p);
    }
  }
  return out;
}

}  // namespace vx::test
