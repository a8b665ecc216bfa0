/*
 * Creates a uniquely named temporary directory and, on destruction, deletes its files and then the
 * directory. The path doubles as the mark of ownership: a move empties the source's path, and a
 * destructor that finds it empty does nothing.
 */
#include "bi/commands/scratch_folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

namespace vx::bi {

Expected<ScratchFolder, BiError> ScratchFolder::make() {
  std::error_code ec;
  const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  std::string tmpl = ((ec ? std::filesystem::path("/tmp") : base) / "valtrix-export-XXXXXX").string();
  // mkdtemp replaces the X's in place, so it needs a writable, NUL-terminated copy of the
  // template.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    return std::unexpected(BiError::internal("le dossier temporaire de l'export n'a pas pu être créé"));
  }
  return ScratchFolder(std::string(buf.data()));
}

ScratchFolder::ScratchFolder(ScratchFolder&& o) noexcept : path_(std::exchange(o.path_, {})) {}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  // The folder is ours (made 0700 by mkdtemp): its entries are the child's files, removed from
  // the folder's own descriptor, never followed.
  const int dir = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir >= 0) {
    // closedir closes the duplicate, which leaves dir open for the unlinkat calls.
    if (DIR* d = ::fdopendir(::dup(dir))) {
      // Names are gathered first so that the folder does not change while it is being read.
      std::vector<std::string> names;
      while (dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
      for (const auto& n : names) ::unlinkat(dir, n.c_str(), 0);
    }
    ::close(dir);
  }
  ::rmdir(path_.c_str());
}

}  // namespace vx::bi
