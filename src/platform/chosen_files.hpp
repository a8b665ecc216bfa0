#pragma once
// The one rule for a file the user chose, for every command that writes one or lets the interface
// reach one: it may lie neither in the application's own folders nor in a system or key location
// (platform/own_folders.hpp), nor under a folder name of `is_protected_location`.
//
// The rule is judged on the folder that was opened, by its identity and that of every folder above
// it, so a second mount of the data folder, a link to it, or the data folder moved elsewhere since
// the start leads nowhere. Act relative to the descriptor you were given; never open the path by
// name again after the check. A path holding a NUL is refused by every routine here (the system
// would read it only up to the NUL, another place than the text names): InvalidName for a file
// to write, NotFound otherwise.
//
// A command that writes a file the user chose:
//
//   auto target = platform::open_write_target(path, storage);
//   if (!target) return refuse(target.error());   // the command's own message for each refusal
//   if (auto ec = platform::replace_file_at(target->folder.get(), target->name, bytes, 0644)) ...

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/expected.hpp"
#include "platform/fd.hpp"
#include "platform/storage_state.hpp"

namespace vx::platform {

enum class Refusal {
  OwnFolder,          // in one of the application's own folders
  ProtectedLocation,  // in a system or key location, or a place that cannot be told
  NotFound,           // the file, or the folder meant to hold it, does not exist (`io` says why)
  NotAFile,           // a folder, FIFO, socket or device where a regular file is meant
  InvalidName,        // no file name: empty, ".", "..", or a path ending in "/"
  Io,                 // the system refused to open or read it (`io` says why)
};

struct ChosenPathError {
  Refusal refusal;
  std::error_code io;  // for NotFound and Io
};

// The folder that will hold a file the core writes, open, with the file's name in it.
struct WriteTarget {
  UniqueFd folder;                    // O_RDONLY where allowed, else O_PATH
  std::string name;                   // the file's name in `folder`
  std::filesystem::path real_folder;  // where `folder` really is, as the system names it
};

struct WriteTargetOptions {
  // Missing folders on the way are made (0700), once the deepest existing one has been judged.
  bool create_parents = false;
};

// Opens the folder of `path` once (links on the way are followed: the opened folder is what is
// judged) and judges it. A relative path is read against the current folder. Then the entry of
// that name: an existing folder there is NotAFile; an existing link is judged by where it leads
// (it is replaced by the write, never written through). A folder that does not exist is judged by
// the deepest one of its ancestors that does, then NotFound.
Expected<WriteTarget, ChosenPathError> open_write_target(const std::string& path, const StorageState& storage,
                                                         WriteTargetOptions options = {});

struct ReplaceOptions {
  // The file of its own is named this prefix and random letters (by default "." with the start of
  // `name`, random letters and ".tmp"), so that whoever wrote it can tell it apart later.
  std::string_view interim_prefix;
  // `name` is never replaced: EEXIST when it is taken, the file there left as it is.
  bool no_replace = false;
};

// Writes `bytes` as `name` in the open folder `dir`: into a file of its own under a random name,
// created exclusively and never through a link, flushed, given `mode`, then renamed over `name`
// and the folder flushed. Nothing planted under any name is opened or truncated; on failure the
// file of its own is removed and `name` is as it was.
std::error_code replace_file_at(int dir, const std::string& name, std::string_view bytes, mode_t mode,
                                const ReplaceOptions& options = {});

// An existing regular file the user chose, for the interface to reach: its canonical path, judged
// by the folder that holds it and, when it has other names, by its own identity (a hard link to
// one of the application's files). NotFound when the path does not resolve.
Expected<std::filesystem::path, ChosenPathError> check_chosen_file(const std::string& path,
                                                                   const StorageState& storage);

// An existing folder the user chose (to open files from, to write backups into): its canonical
// path. NotFound when it does not resolve or is no folder.
Expected<std::filesystem::path, ChosenPathError> check_chosen_folder(const std::filesystem::path& path,
                                                                     const StorageState& storage);
// The same judgement, the folder kept open (O_RDONLY) to act in it: what was judged is what is
// acted on.
Expected<UniqueFd, ChosenPathError> open_chosen_folder(const std::filesystem::path& path, const StorageState& storage);

// The same judgement of a file already open as `fd` (about to be read): by the folder that holds
// it, recognised by holding this very file under its name, and, when it has other names, by its
// own identity (a hard link to one of the application's files).
Expected<void, ChosenPathError> check_open_file(int fd, const StorageState& storage);

// Whether a canonical path lies under a system tree (/proc, /sys, /dev, /run, /etc) or below a
// folder named like a key or start-up location at any depth (".ssh", ".gnupg", "Windows",
// ".config/autostart", ...), by its text, any letter case. A folder is judged with a trailing "/".
bool is_protected_location(const std::filesystem::path& canonical);

}  // namespace vx::platform
