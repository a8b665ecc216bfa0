/*
 * Stores the files attached to a note as blobs and reads them back. A write replaces the note's
 * whole set inside one WriteScope; reads come as a list without bytes, as the full contents of a
 * note's files, or as one file by name in base64. The statements use :thex, but no call here
 * passes it: the tenant comes from TenantScopedConn, so they have to run through it.
 */
#include "nuvra/operations/attachments.hpp"

#include <sodium.h>

#include <span>

#include "base/clock.hpp"
#include "db/checks.hpp"
#include "db/uuid.hpp"

namespace vx::nuvra {

namespace {

constexpr std::string_view kDeleteAttachments =
    "DELETE FROM nuvra_note_attachments WHERE tenant_id = :thex AND note_id = :nid";
constexpr std::string_view kInsertAttachment =
    "INSERT INTO nuvra_note_attachments (id, tenant_id, note_id, name, media_type, byte_size, hash, data, "
    "created_at, device_id) VALUES (:id, :thex, :nid, :name, :type, :size, :hash, :data, :now, :dev)";
// Leaves out the data column, so listing a note's files does not load their bytes; the size comes
// from byte_size.
constexpr std::string_view kListAttachments =
    "SELECT id, note_id, name, media_type, byte_size FROM nuvra_note_attachments "
    "WHERE tenant_id = :thex AND note_id = :nid ORDER BY name";
constexpr std::string_view kAttachmentContents =
    "SELECT name, media_type, hash, data FROM nuvra_note_attachments "
    "WHERE tenant_id = :thex AND note_id = :nid ORDER BY name";
// Selects the same four columns in the same order as kAttachmentContents, because content_row
// reads both results by position.
constexpr std::string_view kOneAttachment =
    "SELECT name, media_type, hash, data FROM nuvra_note_attachments "
    "WHERE tenant_id = :thex AND note_id = :nid AND name = :name";

Expected<AttachmentContent, AppError> content_row(const db::Row& row) {
  AttachmentContent a;
  auto name = row.try_text(0);
  if (!name) return std::unexpected(name.error());
  a.name = std::move(*name);
  auto type = row.try_text(1);
  if (!type) return std::unexpected(type.error());
  a.media_type = std::move(*type);
  auto hash = row.try_text(2);
  if (!hash) return std::unexpected(hash.error());
  a.hash = std::move(*hash);
  auto data = row.try_blob(3);
  if (!data) return std::unexpected(data.error());
  a.data.assign(data->begin(), data->end());
  return a;
}

// libsodium's length counts the terminating NUL: 4 bytes give 8 characters, so n is 9 and the
// string is cut back to 8. Empty input gives n = 1 and an empty string. The ORIGINAL variant is
// the standard alphabet with = padding.
std::string base64(std::string_view bytes) {
  const std::size_t n = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(n, '\0');
  sodium_bin2base64(out.data(), n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(n - 1);  // the terminating NUL
  return out;
}

}  // namespace

// Deletes the note's rows, then inserts one per file, so an attachment gets a new id even when its
// content is unchanged, and an empty `files` just clears the note. An early return before the
// commit lets the scope's destructor undo the delete too, leaving the former set in place.
Result<void> replace_attachments(TenantScopedConn& conn, std::string_view note_id,
                                 const std::vector<AttachmentContent>& files) {
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteAttachments, {{":nid", note_id}})));
  if (!files.empty()) {
    VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
    // Read once, so the files of one call share the same created_at.
    const std::int64_t now = now_epoch_ms();
    for (const auto& f : files) {
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(f.data.data()), f.data.size());
      // The size is taken from the bytes being stored, which keeps byte_size in step with the
      // blob; the hash is stored as the caller gave it.
      VX_CHECK(
          from_app<StoreError>(conn.execute(kInsertAttachment, {{":id", new_uuid_v7_hex()},
                                                                {":nid", note_id},
                                                                {":name", f.name},
                                                                {":type", f.media_type},
                                                                {":size", static_cast<std::int64_t>(f.data.size())},
                                                                {":hash", f.hash},
                                                                {":data", db::Value::blob(bytes)},
                                                                {":now", now},
                                                                {":dev", dev}})));
    }
  }
  return from_app<StoreError>(scope.commit());
}

Result<std::vector<NoteAttachment>> list_attachments(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  return from_app<StoreError>(
      conn.query_all(kListAttachments, {{":nid", note_id}}, [](const db::Row& r) -> Expected<NoteAttachment, AppError> {
        NoteAttachment a;
        auto id = r.try_text(0);
        if (!id) return std::unexpected(id.error());
        a.id = std::move(*id);
        auto nid = r.try_text(1);
        if (!nid) return std::unexpected(nid.error());
        a.note_id = std::move(*nid);
        auto name = r.try_text(2);
        if (!name) return std::unexpected(name.error());
        a.name = std::move(*name);
        auto type = r.try_text(3);
        if (!type) return std::unexpected(type.error());
        a.media_type = std::move(*type);
        auto size = r.try_int64(4);
        if (!size) return std::unexpected(size.error());
        a.byte_size = *size;
        return a;
      }));
}

Result<std::vector<AttachmentContent>> attachment_contents(TenantScopedConn& conn, std::string_view note_id) {
  return from_app<StoreError>(conn.query_all(kAttachmentContents, {{":nid", note_id}}, content_row));
}

// An unknown name answers NotFound with the name as its message, whereas list_attachments gives an
// empty list for a note without files.
Result<NoteAttachmentData> get_attachment(TenantScopedConn& conn, std::string_view note_id, std::string_view name) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  VX_TRY(std::optional<AttachmentContent> found,
         from_app<StoreError>(conn.query_one(kOneAttachment, {{":nid", note_id}, {":name", name}}, content_row)));
  if (!found) return std::unexpected(StoreError::not_found(std::string(name)));
  return NoteAttachmentData{found->name, found->media_type, base64(found->data)};
}

}  // namespace vx::nuvra
