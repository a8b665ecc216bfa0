#pragma once
// The places the user chose in a save dialog, for the one command that writes a file there.
//
// A save target is recorded when the dialog answers: the folder it lies in, resolved once to its
// real path, the identity (device, inode) that folder had then, and the file's name in it. The
// writer opens that folder again and goes on only when it is still the same folder; a path the
// user never chose is not a target, whatever the read scope allows. Targets last for the run.
//
// Bytes on their way to a target may also wait here: the window's page hands a large file over
// as the body of one request, which answers a one-time name the write command takes it back by,
// instead of carrying it as base64 text inside the command's JSON.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace vx::platform {

// The largest file the write command writes (256 MiB).
inline constexpr std::size_t kWriteFileLimit = std::size_t{256} << 20;

struct SaveTarget {
  std::string folder;  // the folder's real path
  std::string name;    // the file's name in it
  dev_t folder_dev = 0;
  ino_t folder_ino = 0;
};

// Records `target` (a real folder and a name) under the path the dialog answered and under the
// target's own path. The folder's identity is read now: false when it cannot be, or when either
// path holds a NUL (never recorded, never found).
bool record_save_target(const std::string& chosen, const std::filesystem::path& target);

// The target recorded under `path`, exactly as the dialog answered it or as the real path.
std::optional<SaveTarget> find_save_target(const std::string& path);

// Forgets every target (tests).
void clear_save_targets();

// What the uploads waiting for their write command may hold together: kUploadsHeld bodies of
// kUploadBytesHeld bytes in all, each for kUploadLife at most.
inline constexpr std::size_t kUploadsHeld = 4;
inline constexpr std::size_t kUploadBytesHeld = kWriteFileLimit;
inline constexpr std::chrono::minutes kUploadLife{1};

// Keeps `bytes` (at most kWriteFileLimit) for a write command to come and answers the one-time
// name it is taken back by (32 hexadecimal characters). The oldest bodies go to make room for it:
// a body that waits has lost its turn to the one the page sent last.
std::string put_upload(std::string bytes, std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
// The bytes put under `name`, taken out (a second take finds nothing); none past their time.
std::optional<std::string> take_upload(const std::string& name,
                                       std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

}  // namespace vx::platform
