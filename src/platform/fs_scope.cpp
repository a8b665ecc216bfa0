/*
 * Keeps the set of files the interface may reach and answers whether a path is among them. Entries
 * and queries are compared in canonical form, under one mutex. Once persist_to() has named a file,
 * each new entry rewrites it.
 */
#include "platform/fs_scope.hpp"

#include <fstream>
#include <sstream>

#include "base/json.hpp"
#include "platform/fs_util.hpp"

namespace vx::platform {

Expected<void, std::string> FsScope::allow_file(const fs::path& canonical) {
  if (canonical.native().find('\0') != std::string::npos) return std::unexpected(std::string("chemin invalide (NUL)"));
  if (!canonical.is_absolute()) return std::unexpected("chemin non absolu : " + path_text(canonical));
  std::lock_guard lock(mu_);
  if (files_.insert(canonical).second) save_locked();
  return {};
}

bool FsScope::is_allowed(const fs::path& path) const {
  if (path.native().find('\0') != std::string::npos) return false;
  std::error_code ec;
  // Resolved before locking, so slow disk access does not hold up other callers. A path that does
  // not exist fails here and is not allowed.
  auto canonical = fs::canonical(path, ec);
  if (ec) return false;
  std::lock_guard lock(mu_);
  return files_.contains(canonical);
}

std::vector<fs::path> FsScope::allowed_files() const {
  std::lock_guard lock(mu_);
  return {files_.begin(), files_.end()};
}

void FsScope::persist_to(fs::path file) {
  std::lock_guard lock(mu_);
  // Set before reading, so a missing or unreadable file still gets written at the next new entry.
  // Loaded entries join those already present.
  persist_file_ = std::move(file);
  std::ifstream in(*persist_file_, std::ios::binary);
  if (!in) return;
  std::stringstream ss;
  ss << in.rdbuf();
  auto parsed = parse_json(ss.str());
  if (!parsed || !parsed->is_object()) return;
  auto it = parsed->find("files");
  if (it == parsed->end() || !it->is_array()) return;
  for (const auto& f : *it) {
    if (!f.is_string()) continue;
    fs::path p(f.get<std::string>());
    if (p.is_absolute()) files_.insert(p);
  }
}

void FsScope::clear() {
  std::lock_guard lock(mu_);
  files_.clear();
}

// The caller must hold `mu_`; locking it again here would deadlock.
void FsScope::save_locked() const {
  if (!persist_file_) return;
  Json doc = Json::object();
  doc["files"] = Json::array();
  for (const auto& f : files_) doc["files"].push_back(path_text(f));
  auto pending = *persist_file_;
  pending += ".tmp";
  // A write failure only costs the persistence: the entry stays allowed for this run.
  (void)write_file_durably(*persist_file_, pending, write_json_pretty(doc), 0600);
}

FsScope& process_fs_scope() {
  static FsScope* scope = new FsScope();  // never destroyed: used until the process ends
  return *scope;
}

}  // namespace vx::platform
