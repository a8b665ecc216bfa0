#pragma once
// What the write command is handed and how it is written to the file the user chose in a save
// dialog (platform/save_file.hpp writes it), in the module's own errors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "filra/frame.hpp"
#include "platform/save_file.hpp"
#include "platform/save_targets.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

// The save writer's failure as the module's: InvalidInput (French, for the user) for a path that is
// not a save target, bytes over the limit, a folder at the target; PathNotAllowed when the folder
// changed or is one of the application's own; the system's kind otherwise.
FilraError filra_error_of(const platform::SaveError& e);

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

// `content` written as platform::write_chosen_file writes bytes, base64 decoded into the temporary file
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
