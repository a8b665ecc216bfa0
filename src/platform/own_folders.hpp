#pragma once
// The places no file the user chose may lie in, known by identity (device, inode) rather than by
// the text of their paths:
//   - the application's own folders: the application-data folder (the pointer, the logs), the
//     current data folder and its "auth" key folder, the default data folder. Nothing at or below
//     them is the user's: losing "valtrix.db", its journal or "auth/" loses the account;
//   - the system and key locations: /etc, /proc, /sys, /dev, /run, and in the home folder ".ssh",
//     ".gnupg", ".config/autostart" and the desktop's keyrings.
//
// A folder is known by the folder itself, so another name for it (a bind mount, a link, a letter
// case the file system ignores) is the same folder. The application's folders are also held open
// from the moment they are first seen (at start, and when the session's database opens): a held
// folder stays protected under whatever name it takes later, as when another program moves
// "~/.local" while the application runs.

#include <filesystem>
#include <vector>

#include "platform/fd.hpp"
#include "platform/storage_state.hpp"

namespace vx::platform {

// Holds `folder` open for the rest of the run, as one of the application's own folders. A folder
// that does not exist is not held (call again once it does); holding one twice is no error.
void hold_own_folder(const std::filesystem::path& folder);

struct ProtectedIds {
  std::vector<FileId> own;     // the application's own folders, held or named by `storage` now
  std::vector<FileId> above;   // every folder above one of them, as they lie now
  std::vector<FileId> system;  // the system and key locations
};

ProtectedIds protected_ids(const StorageState& storage);

enum class Placement {
  User,         // neither below an application folder nor in a system or key location
  OwnFolder,    // one of the application's folders or below one
  SystemPlace,  // a system or key location or below one; also a folder whose place cannot be told
};

// Where the folder open as `dirfd` lies: judged on it and on each folder above it, by identity.
Placement placement_of(int dirfd, const ProtectedIds& ids);

// The identities of the files directly in the application's folders (the database and its journal,
// the key files, the pointer): a hard link to one of them elsewhere is no user file either.
std::vector<FileId> own_file_ids(const StorageState& storage);

}  // namespace vx::platform
