#pragma once
// The folder a person chose to bring notes in from or take them out to. It is opened once and
// judged by what it is (its device and inode, and those of every folder above it, by the shared
// rule of platform/own_folders.hpp), never by its name again: everything below it is reached
// relative to that descriptor, one component at a time, without following a link, so a link or a
// folder swapped in after the check leads nowhere.
//
// Refused: the application's own folders (its data, the folder of its pointer and logs), anything
// below them, and the system and key locations. Below the chosen folder, a symbolic link is never
// followed, a file with a second name (a hard link, which may lie anywhere) is not read, another
// mount (another file system, or a bind mount of the same one, told by the mount itself) and the
// application's own folders are passed over; each is reported.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "nuvra/records.hpp"
#include "platform/fd.hpp"
#include "platform/own_folders.hpp"

namespace vx::nuvra {

// What one import may hold; past these it is refused whole, with the sentence saying which
// (except a single file too large, with too many links or too deep, which is left aside and
// reported).
struct TransferLimits {
  std::size_t max_notes = 20'000;                     // .md files in the chosen folder
  std::size_t max_entries = 200'000;                  // names looked at in the whole walk
  std::uint64_t max_note_bytes = 5'242'880;           // one note's file
  std::uint64_t max_attachment_bytes = 25ull << 20;   // one attached file
  std::uint64_t max_total_bytes = 512ull << 20;       // notes and attachments together
  std::size_t max_depth = 32;                         // folders below the chosen one
  std::size_t max_links_per_note = 10'000;            // wikilinks of one note
  std::size_t max_total_links = 500'000;              // wikilinks of the whole import
};

// The reasons a transfer issue gives.
namespace reason {
inline constexpr std::string_view kSymlink = "symlink";              // a symbolic link, not followed
inline constexpr std::string_view kHardLink = "hard_link";           // a file with another name
inline constexpr std::string_view kOtherMount = "other_mount";       // another file system, passed over
inline constexpr std::string_view kOwnFolder = "application_folder"; // the application's own folder
inline constexpr std::string_view kTooDeep = "too_deep";             // below max_depth folders
inline constexpr std::string_view kTooLarge = "too_large";           // past a size limit
inline constexpr std::string_view kTooManyLinks = "too_many_links";  // past max_links_per_note
inline constexpr std::string_view kNotUtf8 = "not_utf8";             // a text or name not UTF-8
inline constexpr std::string_view kUnreadable = "unreadable";        // the system refused to read it
inline constexpr std::string_view kNotRegular = "not_a_file";        // a device, a pipe...
inline constexpr std::string_view kAttachmentMissing = "attachment_missing";
inline constexpr std::string_view kAttachmentOutside = "attachment_outside";  // a path above the folder
inline constexpr std::string_view kInTrash = "in_trash";             // the note made last time is in the trash
inline constexpr std::string_view kTagTooLong = "tag_too_long";
inline constexpr std::string_view kAliasTaken = "alias_taken";       // another note holds this alias
inline constexpr std::string_view kExists = "exists";                // a file of that name is there already
inline constexpr std::string_view kControls = "control_characters";  // dropped from a title, tag or alias
inline constexpr std::string_view kNotWritten = "not_written";  // the system refused to write it
}  // namespace reason

using Descriptor = platform::UniqueFd;

// The chosen folder, open, with the identities of the places refused below it.
class ChosenFolder {
 public:
  // InvalidInput, in French: no such folder, not a folder, or a place that is refused.
  static Expected<ChosenFolder, StoreError> open(const std::string& path, const StorageState& storage);

  int fd() const { return fd_.get(); }
  const std::string& real_path() const { return real_; }
  platform::FileId identity() const { return id_; }
  // Whether `id` is one of the application's own folders, or a system or key location.
  bool is_refused(const platform::FileId& id) const;
  // Whether the entry `name` of `dir` (an empty name: `dir` itself) lies on another mount than the
  // chosen folder: another file system, or a bind mount of a folder or file of the same one (seen
  // by the mount, since it keeps the device). One that cannot be read counts as another.
  bool is_other_mount(int dir, const char* name) const;

 private:
  Descriptor fd_;
  std::string real_;
  platform::FileId id_;
  platform::MountMark mount_;
  platform::ProtectedIds ids_;
};

struct FolderFile {
  std::string rel_path;  // '/'-separated below the chosen folder
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  bool is_note = false;  // a .md file
};

struct FolderListing {
  std::vector<FolderFile> files;  // in path order
  std::vector<TransferIssue> issues;
};

// Every regular file below the folder (names starting with '.' are a tool's own and passed over),
// or InvalidInput, in French, when the walk passes `max_entries` names.
Expected<FolderListing, StoreError> list_folder(const ChosenFolder& folder, const TransferLimits& limits);

// The folders below the chosen one opened so far, by path: each opened once.
class OpenedDirs {
 public:
  explicit OpenedDirs(const ChosenFolder& folder, bool create) : folder_(folder), create_(create) {}
  // The folder at `rel_dir` (open_dir_below), its descriptor kept here.
  Expected<int, std::string_view> get(const std::string& rel_dir);

 private:
  const ChosenFolder& folder_;
  bool create_;
  std::unordered_map<std::string, Descriptor> dirs_;
};

// The bytes of the regular file at `rel_path` below the folder, every folder on the way opened
// without following a link; at most `max_bytes`. The failure is a reason code.
Expected<std::string, std::string_view> read_below(OpenedDirs& dirs, std::string_view rel_path,
                                                   std::uint64_t max_bytes);

// Opens (creating it when missing, mode 0755) the folder at `rel_dir` below the chosen folder, one
// component at a time, never through a link. An empty `rel_dir` is the chosen folder itself.
Expected<Descriptor, std::string_view> open_dir_below(const ChosenFolder& folder, std::string_view rel_dir,
                                                      bool create);

// Creates the file `name` in `dir`, exclusively and without following a link (an existing name
// fails with EEXIST), writes `bytes` and closes it; a file that cannot be written whole is removed.
// 0 or the errno. sync_below puts everything written on disk at once, at the end.
int create_file_in(int dir, const std::string& name, std::string_view bytes);
int sync_below(const ChosenFolder& folder);

}  // namespace vx::nuvra
