#pragma once
// A folder of the application's own for a child's temporary files (the .xlsx writer's): made
// private (0700) under the system's temporary folder, emptied and removed when the object goes.
// Only this process and the child it is handed to write in it.

#include <string>

#include "base/expected.hpp"
#include "bi/errors.hpp"

namespace vx::bi {

class ScratchFolder {
 public:
  // A new folder; Internal when it cannot be made.
  static Expected<ScratchFolder, BiError> make();
  ScratchFolder(ScratchFolder&& o) noexcept;
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  ~ScratchFolder();

  const std::string& path() const { return path_; }

 private:
  explicit ScratchFolder(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

}  // namespace vx::bi
