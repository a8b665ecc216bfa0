#pragma once
// Writing a file where the user chose to save one (a save dialog's answer), for any module that
// exports: the bytes go to an exclusive temporary file created in the chosen folder, which is
// then renamed over the target, so a reader sees the old file or the new one, never a part.
//
//   - Only a path recorded by the save dialog is written (platform/save_targets.hpp); its folder is
//     opened once, by its real path, its last component not followed, and must still be the
//     folder the user chose (same device and inode), outside the application's own folders.
//   - The temporary file is created with O_CREAT|O_EXCL|O_NOFOLLOW under a random name: a link
//     or a file planted at that name is never written through; another name is tried.
//   - The rename replaces whatever the target name holds (a link planted there is replaced, its
//     target left as it was); a folder at the target is refused. An existing file's permission
//     bits are given to the new one, which is ours; no file we did not create is changed.
//   - A failure (a full disk among them) removes the temporary file and leaves the old file whole.
//
// Failures are SaveError: the user's words (French) and what kind of failure it is, which each
// module turns into its own error.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "platform/storage_state.hpp"

namespace vx::platform {

struct SaveError {
  enum class Kind {
    Refused,     // the user's to mend: not a save target, too large, a folder at the target
    NotAllowed,  // the folder changed since the dialog, or is one of the application's own
    NoSpace,     // the disk (or the quota) is full
    Denied,      // the system refused to write there
    System,      // any other system failure (`err` says which)
  };
  Kind kind;
  std::string message;  // in French, for the user
  int err = 0;          // the system's error number, when it said one
};

template <class T>
using SaveResult = Expected<T, SaveError>;

// The refusal of a file over kWriteFileLimit, in the user's words.
std::string too_large_to_save_text();

// Writes `bytes` to the save target recorded under `path`.
SaveResult<void> write_chosen_file(const std::string& path, std::string_view bytes, const StorageState& storage);

// The same steps for a file written a piece at a time, or by someone else (a helper process handed
// `fd()`): the temporary file is open and empty; commit() syncs it and renames it over the target.
// Let go without commit(), the temporary file is removed and the target left as it was.
class ChosenFile {
 public:
  ChosenFile(int dir, std::string temporary, std::string name, int fd)
      : dir_(dir), temporary_(std::move(temporary)), name_(std::move(name)), fd_(fd) {}
  ChosenFile(ChosenFile&& o) noexcept;
  ChosenFile& operator=(ChosenFile&&) = delete;
  ChosenFile(const ChosenFile&) = delete;
  ~ChosenFile();
  int fd() const { return fd_; }
  // Appends `bytes` to the temporary file.
  SaveResult<void> write(std::string_view bytes);
  // The bytes written so far.
  SaveResult<std::uint64_t> size() const;
  SaveResult<void> commit();

 private:
  void discard();
  int dir_;
  std::string temporary_, name_;
  int fd_;
};
SaveResult<ChosenFile> open_chosen_file(const std::string& path, const StorageState& storage);

}  // namespace vx::platform
