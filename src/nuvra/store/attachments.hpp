#pragma once
// The files kept with a note (the images and documents its Markdown shows), stored in the
// database beside it under the name the note writes, once per note and name.

#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

struct AttachmentContent {
  std::string name;
  std::string media_type;
  std::string hash;
  std::string data;
};

// The note's attachments become exactly `files` (in one write scope).
Result<void> replace_attachments(TenantScopedConn& conn, std::string_view note_id,
                                 const std::vector<AttachmentContent>& files);

// The note's attachments by name, without their bytes. "empty note_id" for an empty id.
Result<std::vector<NoteAttachment>> list_attachments(TenantScopedConn& conn, std::string_view note_id);

// With their bytes, by name.
Result<std::vector<AttachmentContent>> attachment_contents(TenantScopedConn& conn, std::string_view note_id);

// One attachment's bytes in base64; NotFound (message = the name) when the note has none by that name.
Result<NoteAttachmentData> get_attachment(TenantScopedConn& conn, std::string_view note_id, std::string_view name);

}  // namespace vx::nuvra
