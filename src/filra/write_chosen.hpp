#pragma once
// Writing a file where the user chose to save one (a save dialog's answer), for any screen that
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

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "filra/frame.hpp"
#include "platform/save_targets.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

// Writes `bytes` to the save target recorded under `path`. InvalidInput (French, for the user) for
// a path that is not a save target, bytes over the limit, a folder at the target; PathNotAllowed
// when the folder changed or is one of the application's own; IoError with the system's reason.
Result<void> write_chosen_file(const std::string& path, std::string_view bytes, const StorageState& storage);

// The same steps for a file written by someone else (a helper process handed `fd()`): the
// temporary file is open and empty; commit() syncs it and renames it over the target. Let go
// without commit(), the temporary file is removed and the target left as it was.
class ChosenFile {
 public:
  ChosenFile(int dir, std::string temporary, std::string name, int fd)
      : dir_(dir), temporary_(std::move(temporary)), name_(std::move(name)), fd_(fd) {}
  ChosenFile(ChosenFile&& o) noexcept;
  ChosenFile& operator=(ChosenFile&&) = delete;
  ChosenFile(const ChosenFile&) = delete;
  ~ChosenFile();
  int fd() const { return fd_; }
  // The bytes written so far.
  Result<std::uint64_t> size() const;
  Result<void> commit();

 private:
  void discard();
  int dir_;
  std::string temporary_, name_;
  int fd_;
};
Result<ChosenFile> open_chosen_file(const std::string& path, const StorageState& storage);

// What the command was handed: the bytes of an upload, or the base64 text of "data" not decoded yet.
struct ChosenContent {
  std::string text;
  bool base64 = false;
};

// The command's "data" (base64) or "upload" (a name of platform::put_upload): exactly one of the
// two. A text whose decoded length passes platform::kWriteFileLimit is refused from its length
// alone, before any of it is decoded.
Result<ChosenContent> chosen_file_content(std::optional<std::string>&& data, const std::optional<std::string>& upload);
// The same content as bytes in memory, for a command that reads them rather than writing them
// (the length refused as above before anything is decoded; a text that is not base64 refused).
Result<std::string> chosen_file_bytes(std::optional<std::string>&& data, const std::optional<std::string>& upload);

// `content` written as write_chosen_file writes bytes, base64 decoded into the temporary file
// kDecodePieceBytes of text at a time: a text that is not base64 leaves the target as it was.
inline constexpr std::size_t kDecodePieceBytes = std::size_t{4} << 20;
Result<void> write_chosen_content(const std::string& path, const ChosenContent& content, const StorageState& storage);

// The write command's request refused from its text alone, before it is decoded: a "data" whose
// base64 would decode to more than platform::kWriteFileLimit. None for any other (written with
// escapes, say: it is decoded and judged as usual).
std::optional<FilraError> write_request_refusal(std::string_view request);

// The longest request of the write command: its file as base64, and room for the rest.
inline constexpr std::size_t kWriteFileRequestBytes = std::size_t{352} << 20;
static_assert((platform::kWriteFileLimit + 2) / 3 * 4 + (std::size_t{1} << 20) <= kWriteFileRequestBytes);

}  // namespace vx::filra
