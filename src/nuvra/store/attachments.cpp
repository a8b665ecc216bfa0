/*
 * Stores the files of a note as database rows, bytes included, and reads them back as light
 * records or with their contents. A write replaces the note's whole set inside one write scope.
 * Reads go through two row shapes: the one for listing has no data column, so the bytes are not
 * loaded, while the other carries name, type, hash and data and also serves the lookup of a single
 * file, which leaves here in base64. The calls pass no :thex, which is left to the tenant-scoped
 * connection.
 */
#include "nuvra/store/attachments.hpp"

#include <sodium.h>

#include <span>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/checks.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"

namespace vx::nuvra {

namespace {

// The bytes as a string.
std::string blob_bytes(db::RowReader& r, int i) {
  // The copy takes its length from the blob's range, so zero bytes inside an image or document are
  // kept.
  const db::Blob data = r.blob(i);
  return std::string(data.begin(), data.end());
}

// The SELECT strings below take their column lists from these shapes, so a column and the member
// it fills change together. The shapes must stay above those strings, because objects at namespace
// scope in one source file are initialised in the order they are defined.
const auto kAttachmentRow = db::row_shape<NoteAttachment>(
    db::col("id", &NoteAttachment::id), db::col("note_id", &NoteAttachment::note_id),
    db::col("name", &NoteAttachment::name), db::col("media_type", &NoteAttachment::media_type),
    db::col("byte_size", &NoteAttachment::byte_size));
const auto kContentRow = db::row_shape<AttachmentContent>(
    db::col("name", &AttachmentContent::name), db::col("media_type", &AttachmentContent::media_type),
    db::col("hash", &AttachmentContent::hash), db::col("data", &AttachmentContent::data, blob_bytes));

constexpr std::string_view kDeleteAttachments =
    "DELETE FROM nuvra_note_attachments WHERE tenant_id = :thex AND note_id = :nid";
constexpr std::string_view kInsertAttachment =
    "INSERT INTO nuvra_note_attachments (id, tenant_id, note_id, name, media_type, byte_size, hash, data, "
    "created_at, device_id) VALUES (:id, :thex, :nid, :name, :type, :size, :hash, :data, :now, :dev)";
const std::string kListAttachments =
    fmt::format("SELECT {} FROM nuvra_note_attachments WHERE tenant_id = :thex AND note_id = :nid ORDER BY name",
                kAttachmentRow.list());
const std::string kAttachmentContents =
    fmt::format("SELECT {} FROM nuvra_note_attachments WHERE tenant_id = :thex AND note_id = :nid ORDER BY name",
                kContentRow.list());
const std::string kOneAttachment =
    fmt::format("SELECT {} FROM nuvra_note_attachments WHERE tenant_id = :thex AND note_id = :nid AND name = :name",
                kContentRow.list());

std::string base64(std::string_view bytes) {
  // The length counts the terminating NUL that libsodium also writes, so the buffer must hold it
  // until the resize. Three bytes give n = 5 and a result of 4 characters; no bytes give n = 1 and
  // an empty string.
  const std::size_t n = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(n, '\0');
  sodium_bin2base64(out.data(), n, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(n - 1);  // the terminating NUL
  return out;
}

}  // namespace

Result<void> replace_attachments(TenantScopedConn& conn, std::string_view note_id,
                                 const std::vector<AttachmentContent>& files) {
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  // The old rows go first, so a file that keeps its name is inserted afresh, with a new id and
  // created_at. An empty list stops after this delete and still has to reach the commit.
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteAttachments, {{":nid", note_id}})));
  if (!files.empty()) {
    VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
    const std::int64_t now = now_epoch_ms();
    for (const auto& f : files) {
      // The size is counted from the bytes themselves, while the hash is stored as the caller gave
      // it and is not computed here.
      const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(f.data.data()), f.data.size());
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
  return from_app<StoreError>(conn.query_all(kListAttachments, {{":nid", note_id}}, kAttachmentRow));
}

Result<std::vector<AttachmentContent>> attachment_contents(TenantScopedConn& conn, std::string_view note_id) {
  return from_app<StoreError>(conn.query_all(kAttachmentContents, {{":nid", note_id}}, kContentRow));
}

Result<NoteAttachmentData> get_attachment(TenantScopedConn& conn, std::string_view note_id, std::string_view name) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  VX_TRY(std::optional<AttachmentContent> found,
         from_app<StoreError>(conn.query_one(kOneAttachment, {{":nid", note_id}, {":name", name}}, kContentRow)));
  // No row is an error here, unlike in the two list reads, where a note without files gives an
  // empty vector.
  if (!found) return std::unexpected(StoreError::not_found(std::string(name)));
  return NoteAttachmentData{found->name, found->media_type, base64(found->data)};
}

}  // namespace vx::nuvra
