#pragma once
// The name proposed when a received attachment is saved. The sender chose the part's name: it may
// name folders ("../../.config/autostart/x.desktop", "/etc/cron.d/x"), hide its real extension
// behind a right-to-left mark, start with a dot to be hidden, or run past what a file system
// takes. Only a plain file name is proposed, for the user's download folder; the folder is never
// the sender's to choose. Pure.

#include <cstddef>
#include <string>
#include <string_view>

namespace vx::postel {

inline constexpr std::size_t kMaxSaveNameBytes = 150;
inline constexpr std::string_view kDefaultSaveName = "piece-jointe";

// The last component of `name` (after any "/" or "\"), without control or bidirectional
// formatting characters, invalid UTF-8 (each such byte becomes "_"), leading dots, white space
// at either end or trailing dots; at most kMaxSaveNameBytes bytes, cut on a character boundary
// and keeping its extension; kDefaultSaveName when nothing is left. A name without an extension
// takes the one of its type ("application/pdf": ".pdf") when the type is a known one.
std::string attachment_save_name(std::string_view name, std::string_view content_type);

}  // namespace vx::postel
