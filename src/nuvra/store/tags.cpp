/*
 * Keeps the tags and aliases of notes as rows that are soft-deleted and brought back rather than
 * erased. Adding one checks the label, then the note, then tries to revive a removed row before
 * inserting a new one, and finally reads the live row back for the caller. A tag is looked up
 * within its note, an alias across the whole tenant, both through lower(). The put functions do
 * only the revive-or-insert step, so their callers must bring a label already cleaned, a device
 * and a time.
 */
#include "nuvra/store/tags.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

const auto kTagRow = db::row_shape<NoteTag>(db::col("id", &NoteTag::id), db::col("note_id", &NoteTag::note_id),
                                            db::col("tag", &NoteTag::tag), db::col("created_at", &NoteTag::created_at));
const auto kAliasRow =
    db::row_shape<NoteAlias>(db::col("id", &NoteAlias::id), db::col("note_id", &NoteAlias::note_id),
                             db::col("alias", &NoteAlias::alias), db::col("created_at", &NoteAlias::created_at));
// A tag and its note, without the tag row's own id and time.
const auto kNoteTagRow = db::row_shape<NoteTag>(db::col("note_id", &NoteTag::note_id), db::col("tag", &NoteTag::tag));

// The row keeps its id, its creation time and its spelling: adding "mer" after "Mer" was removed
// brings back "Mer". The number of rows changed tells put_tag whether an insert is still needed.
constexpr std::string_view kReviveTag =
    "UPDATE nuvra_note_tags SET deleted_at = NULL, device_id = :dev "
    "WHERE tenant_id = :thex AND note_id = :nid AND lower(tag) = lower(:tag) AND deleted_at IS NOT NULL";
// OR IGNORE drops a row that would break a uniqueness constraint without reporting an error, which
// is why add_tag reads the live row back instead of trusting the insert.
constexpr std::string_view kInsertTag =
    "INSERT OR IGNORE INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at, device_id) "
    "VALUES (:id, :thex, :nid, :tag, :now, :dev)";
const std::string kLiveTag = fmt::format(
    "SELECT {} FROM nuvra_note_tags "
    "WHERE tenant_id = :thex AND note_id = :nid AND lower(tag) = lower(:tag) AND deleted_at IS NULL",
    kTagRow.list());
// The last condition leaves rows already removed alone, so a second removal does not move the time
// of the first.
constexpr std::string_view kRemoveTag =
    "UPDATE nuvra_note_tags SET deleted_at = :now, device_id = :dev "
    "WHERE tenant_id = :thex AND note_id = :nid AND lower(tag) = lower(:tag) AND deleted_at IS NULL";
const std::string kTagsForNote = fmt::format(
    "SELECT {} FROM nuvra_note_tags "
    "WHERE tenant_id = :thex AND note_id = :nid AND deleted_at IS NULL ORDER BY tag ASC",
    kTagRow.list());
// Looks at the tag rows alone; unlike kAllNoteTags, it does not ask whether the note is in the
// trash.
constexpr std::string_view kAllTags =
    "SELECT DISTINCT tag FROM nuvra_note_tags WHERE tenant_id = :thex AND deleted_at IS NULL ORDER BY tag ASC";
const std::string kAllNoteTags = fmt::format(
    "SELECT {} FROM nuvra_note_tags t JOIN nuvra_notes n ON n.id = t.note_id "
    "WHERE t.tenant_id = :thex AND t.deleted_at IS NULL AND n.deleted_at IS NULL",
    kNoteTagRow.list("t"));

// Has no condition on the old note_id, and sets a new one: the alias moves to the note that asks
// for it.
constexpr std::string_view kReviveAlias =
    "UPDATE nuvra_note_aliases SET deleted_at = NULL, note_id = :nid, device_id = :dev "
    "WHERE tenant_id = :thex AND lower(alias) = lower(:alias) AND deleted_at IS NOT NULL";
constexpr std::string_view kInsertAlias =
    "INSERT OR IGNORE INTO nuvra_note_aliases (id, tenant_id, note_id, alias, created_at, device_id) "
    "VALUES (:id, :thex, :nid, :alias, :now, :dev)";
// Not limited to a note, so it also answers which note holds an alias; alias_owner relies on that.
const std::string kLiveAlias = fmt::format(
    "SELECT {} FROM nuvra_note_aliases "
    "WHERE tenant_id = :thex AND lower(alias) = lower(:alias) AND deleted_at IS NULL",
    kAliasRow.list());
// Limited to the note given, so a note cannot remove an alias that another one holds.
constexpr std::string_view kRemoveAlias =
    "UPDATE nuvra_note_aliases SET deleted_at = :now, device_id = :dev "
    "WHERE tenant_id = :thex AND note_id = :nid AND lower(alias) = lower(:alias) AND deleted_at IS NULL";
const std::string kAliasesForNote = fmt::format(
    "SELECT {} FROM nuvra_note_aliases "
    "WHERE tenant_id = :thex AND note_id = :nid AND deleted_at IS NULL ORDER BY alias ASC",
    kAliasRow.list());

Expected<NoteTag, AppError> tag_row(const db::Row& row) { return kTagRow.read(row); }
// The trimmed label, or the first failing check.
Result<std::string> checked_label(std::string_view raw, std::string_view what, std::size_t max_bytes) {
  // Control characters go before the trim, so a label made only of them and spaces counts as
  // empty. `t` points into `cleaned`, hence the copy on return.
  const std::string cleaned = label_without_controls(raw);
  std::string_view t = trim_white_space(cleaned);
  if (t.empty()) return std::unexpected(StoreError::invalid_input(fmt::format("empty {}", what)));
  // The limit is in bytes of the cleaned label, not in letters: "é" takes two in UTF-8.
  if (t.size() > max_bytes) {
    return std::unexpected(StoreError::invalid_input(fmt::format("{} too long (max {})", what, max_bytes)));
  }
  return std::string(t);
}

// A note in the trash passes, since get_note finds it too; only an unknown id is NotFound.
Result<void> require_note(TenantScopedConn& conn, std::string_view note_id) {
  VX_TRY(std::optional<Note> note, get_note(conn, note_id));
  if (!note) return std::unexpected(StoreError::not_found(std::string(note_id)));
  return {};
}

}  // namespace

// `now` serves a new row only; a revived one keeps its created_at. A tag that is already live
// revives nothing and goes on to the insert.
Result<void> put_tag(TenantScopedConn& conn, std::string_view note_id, std::string_view tag, std::string_view dev,
                     std::int64_t now) {
  VX_TRY(std::uint64_t revived,
         from_app<StoreError>(conn.execute(kReviveTag, {{":dev", dev}, {":nid", note_id}, {":tag", tag}})));
  if (revived == 0) {
    VX_CHECK(from_app<StoreError>(conn.execute(
        kInsertTag, {{":id", new_uuid_v7_hex()}, {":nid", note_id}, {":tag", tag}, {":now", now}, {":dev", dev}})));
  }
  return {};
}

Result<void> put_alias(TenantScopedConn& conn, std::string_view note_id, std::string_view alias, std::string_view dev,
                       std::int64_t now) {
  // A removed alias comes back for this note, whichever note held it before.
  VX_TRY(std::uint64_t revived,
         from_app<StoreError>(conn.execute(kReviveAlias, {{":nid", note_id}, {":dev", dev}, {":alias", alias}})));
  if (revived == 0) {
    VX_CHECK(from_app<StoreError>(conn.execute(
        kInsertAlias,
        {{":id", new_uuid_v7_hex()}, {":nid", note_id}, {":alias", alias}, {":now", now}, {":dev", dev}})));
  }
  return {};
}

// The label is checked before the note is looked up, so a bad label is reported even when the note
// does not exist.
Result<NoteTag> add_tag(TenantScopedConn& conn, std::string_view note_id, std::string_view raw_tag) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  VX_TRY(std::string tag, checked_label(raw_tag, "tag", kMaxTagBytes));
  VX_CHECK(require_note(conn, note_id));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(put_tag(conn, note_id, tag, dev, now_epoch_ms()));
  // The row may be older than this call, with its own id, time and letter case, so the answer is
  // what is stored rather than what was typed.
  VX_TRY(std::optional<NoteTag> live,
         from_app<StoreError>(conn.query_one(kLiveTag, {{":nid", note_id}, {":tag", tag}}, tag_row)));
  if (!live) return std::unexpected(StoreError::internal("tag insert vanished"));
  return std::move(*live);
}

// The tag is matched as passed, letter case aside, without the cleaning of add_tag. Removing one
// the note does not hold succeeds and changes nothing.
Result<void> remove_tag(TenantScopedConn& conn, std::string_view note_id, std::string_view tag) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(
      from_app<StoreError>(conn.execute(kRemoveTag, {{":now", now}, {":dev", dev}, {":nid", note_id}, {":tag", tag}})));
  return {};
}

Result<std::vector<NoteTag>> list_tags_for_note(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  return from_app<StoreError>(conn.query_all(kTagsForNote, {{":nid", note_id}}, tag_row));
}

Result<std::vector<std::string>> list_all_tags(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kAllTags, {}, [](const db::Row& r) { return r.try_text(0); }));
}

// Each entry is {note id, tag}, read by position in the tag search. A note with two tags gives two
// entries, in no set order.
Result<std::vector<std::vector<std::string>>> list_all_note_tags(TenantScopedConn& conn) {
  return from_app<StoreError>(
      conn.query_all(kAllNoteTags, {}, [](const db::Row& r) -> Expected<std::vector<std::string>, AppError> {
        VX_TRY(NoteTag t, kNoteTagRow.read(r));
        return std::vector<std::string>{std::move(t.note_id), std::move(t.tag)};
      }));
}

Result<NoteAlias> add_alias(TenantScopedConn& conn, std::string_view note_id, std::string_view raw_alias) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  VX_TRY(std::string alias, checked_label(raw_alias, "alias", kMaxAliasBytes));
  VX_CHECK(require_note(conn, note_id));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(put_alias(conn, note_id, alias, dev, now_epoch_ms()));
  VX_TRY(std::optional<NoteAlias> live,
         from_app<StoreError>(conn.query_one(kLiveAlias, {{":alias", alias}}, kAliasRow)));
  if (!live) return std::unexpected(StoreError::internal("alias insert vanished"));
  return std::move(*live);
}

// As with tags, finding nothing to remove is not an error.
Result<void> remove_alias(TenantScopedConn& conn, std::string_view note_id, std::string_view alias) {
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(
      conn.execute(kRemoveAlias, {{":now", now}, {":dev", dev}, {":nid", note_id}, {":alias", alias}})));
  return {};
}

Result<std::vector<NoteAlias>> list_aliases_for_note(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  return from_app<StoreError>(conn.query_all(kAliasesForNote, {{":nid", note_id}}, kAliasRow));
}

// None when no live row has the alias; a removed alias has no owner. The text is compared as
// passed, so callers trim it first.
Result<std::optional<std::string>> alias_owner(TenantScopedConn& conn, std::string_view alias) {
  VX_TRY(std::optional<NoteAlias> live,
         from_app<StoreError>(conn.query_one(kLiveAlias, {{":alias", alias}}, kAliasRow)));
  if (!live) return std::optional<std::string>{};
  return std::optional<std::string>(std::move(live->note_id));
}

// Checks without writing. A label that fails its check, or an alias held by another note, answers
// false; only a failing query is an error.
Result<bool> labels_fit(TenantScopedConn& conn, std::string_view note_id, const std::vector<std::string>& tags,
                        const std::vector<std::string>& aliases) {
  for (const auto& tag : tags) {
    if (!checked_label(tag, "tag", kMaxTagBytes)) return false;
  }
  for (const auto& alias : aliases) {
    if (!checked_label(alias, "alias", kMaxAliasBytes)) return false;
    VX_TRY(std::optional<std::string> owner, alias_owner(conn, trim_white_space(alias)));
    // An alias the note already holds is no obstacle: if A holds "Mer", it fits for A and not for
    // B.
    if (owner && *owner != note_id) return false;
  }
  return true;
}

}  // namespace vx::nuvra
