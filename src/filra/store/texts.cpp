/*
 * Lists the files whose text may need reading and stores what a reading gave. each_text_candidate
 * hands out the active files under a folder with their last stamp; write_file_text then stores the
 * words of one file and write_text_stamp how its reading went. The two writes are separate
 * statements, not joined here in a transaction.
 */
#include "filra/store/texts.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "filra/paths.hpp"

namespace vx::filra {
namespace {

// Gives both the SELECT list and the reader of each row, so the two cannot drift apart. It must
// stay above kCandidates, which uses it during static initialization.
const auto kCandidateRow =
    db::row_shape<TextCandidate>(db::col("f.id", &TextCandidate::id), db::col("f.canonical_path", &TextCandidate::path),
                                 db::col("f.ext", &TextCandidate::ext), db::col("t.size", &TextCandidate::size),
                                 db::col("t.mtime", &TextCandidate::mtime), db::col("t.dev", &TextCandidate::dev),
                                 db::col("t.ino", &TextCandidate::ino));
// The LEFT JOIN keeps files without a stamp, their t columns null. The path range includes :from
// and excludes :to.
const std::string kCandidates = fmt::format(
    "SELECT {} FROM filra_files f LEFT JOIN filra_file_texts t ON t.file_id = f.id "
    "WHERE f.tenant_id = :tenant AND f.state = 'active' AND f.canonical_path >= :from AND f.canonical_path < :to",
    kCandidateRow.list());
// The full-text row shares its rowid with the file's row. Without an active file the subquery
// gives null, which equals no rowid, so nothing is updated.
constexpr std::string_view kWriteText =
    "UPDATE filra_files_fts SET body = :body "
    "WHERE rowid = (SELECT rowid FROM filra_files WHERE id = :id AND tenant_id = :tenant AND state = 'active')";
// The SELECT yields one row, or none when the file is not active. A file has one stamp: a later
// reading overwrites all of it but file_id and tenant_id.
constexpr std::string_view kWriteStamp =
    "INSERT INTO filra_file_texts (file_id, tenant_id, size, mtime, dev, ino, status, reason, text_bytes, extracted_at) "
    "SELECT :id, :tenant, :size, :mtime, :dev, :ino, :status, :reason, :bytes, :now "
    "WHERE EXISTS (SELECT 1 FROM filra_files WHERE id = :id AND tenant_id = :tenant AND state = 'active') "
    "ON CONFLICT(file_id) DO UPDATE SET size = excluded.size, mtime = excluded.mtime, dev = excluded.dev, "
    "ino = excluded.ino, status = excluded.status, reason = excluded.reason, text_bytes = excluded.text_bytes, "
    "extracted_at = excluded.extracted_at";

}  // namespace

// Calls `f` from inside the running query, row by row. `f` returns nothing and so cannot end the
// walk; a row that cannot be read returns its error instead of reaching `f`.
Result<void> each_text_candidate(TenantScopedConn& conn, std::string_view folder,
                                 const std::function<void(TextCandidate&&)>& f) {
  const auto range = descendant_pattern(folder);
  return from_app<FilraError>(conn.query(kCandidates, {{":from", range.prefix}, {":to", range.upper}},
                                         [&](const db::Row& r) -> Expected<void, AppError> {
                                           VX_TRY(TextCandidate c, kCandidateRow.read(r));
                                           f(std::move(c));
                                           return {};
                                         }));
}

// Success does not tell whether a row was changed: a file no longer active gives no error either.
Result<void> write_file_text(TenantScopedConn& conn, const Id& file, std::string_view body) {
  VX_CHECK(from_app<FilraError>(conn.execute(kWriteText, {{":body", body}, {":id", db::Value(file)}})));
  return {};
}

Result<void> write_text_stamp(TenantScopedConn& conn, const Id& file, const TextStamp& stamp, std::int64_t now) {
  VX_CHECK(from_app<FilraError>(conn.execute(kWriteStamp, {{":id", db::Value(file)},
                                                           {":size", stamp.size},
                                                           {":mtime", stamp.mtime},
                                                           {":dev", stamp.dev},
                                                           {":ino", stamp.ino},
                                                           {":status", stamp.status},
                                                           {":reason", stamp.reason},
                                                           {":bytes", stamp.text_bytes},
                                                           {":now", now}})));
  return {};
}

}  // namespace vx::filra
