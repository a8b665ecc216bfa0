/*
 * Makes notes from templates and opens the note of a given day, creating it when there is none.
 * The date and time are parsed before anything is written; then a write scope holds the note, its
 * tags and, for a day's note, the row that ties it to a file path. The helper that fills a
 * template opens no scope itself, so its callers open one before it and commit after it. Templates
 * are ordinary notes, listed by the folder of the path they were brought in from.
 */
#include "nuvra/store/daily.hpp"

#include <cctype>

#include <fmt/format.h>

#include "base/text.hpp"
#include "db/row_shape.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/templates.hpp"

namespace vx::nuvra {

namespace {

// The title must match, while the path only sets a preference: the LEFT JOIN keeps notes without
// that path, and "IS NULL" sorts as 0 before 1. Of two notes with the day's title, the one tied to
// the file wins even if it is newer; otherwise the oldest is taken, then the lowest id.
constexpr std::string_view kDayNote =
    "SELECT n.id FROM nuvra_notes n LEFT JOIN nuvra_note_sources s "
    "ON s.note_id = n.id AND s.tenant_id = n.tenant_id AND lower(s.rel_path) = lower(:rel) "
    "WHERE n.tenant_id = :thex AND n.deleted_at IS NULL AND n.title = :title "
    "ORDER BY s.note_id IS NULL, n.created_at, n.id LIMIT 1";

const auto kTemplateRow = db::row_shape<NoteHead>(
    db::col("n.id", &NoteHead::id), db::col("n.title", &NoteHead::title), db::col("n.color_id", &NoteHead::color_id),
    db::col("n.created_at", &NoteHead::created_at), db::col("n.updated_at", &NoteHead::updated_at),
    db::col("n.deleted_at", &NoteHead::deleted_at), db::col("n.pinned", &NoteHead::pinned, lenient_pinned),
    db::col("n.color_hex", &NoteHead::color_hex));
// Comparing with substr rather than LIKE keeps % and _ in a folder name as plain characters. GROUP
// BY gives one row for a note that has several source paths under the folder.
const std::string kTemplates = fmt::format(
    "SELECT {} FROM nuvra_notes n JOIN nuvra_note_sources s ON s.note_id = n.id AND s.tenant_id = n.tenant_id "
    "WHERE n.tenant_id = :thex AND n.deleted_at IS NULL AND substr(lower(s.rel_path), 1, length(:prefix)) = "
    "lower(:prefix) GROUP BY n.id ORDER BY n.title, n.id LIMIT 500",
    kTemplateRow.list());

// The folder of notes a new day's note belongs to: the one its pattern's folder was brought in
// from last, else the one its template came from.
constexpr std::string_view kDayOrigin =
    "SELECT origin FROM (SELECT origin, imported_at FROM nuvra_note_sources WHERE tenant_id = :thex "
    "AND substr(lower(rel_path), 1, length(:prefix)) = lower(:prefix) AND :prefix <> '/' "
    "UNION ALL SELECT origin, 0 FROM nuvra_note_sources WHERE tenant_id = :thex AND note_id = :tid) "
    "ORDER BY imported_at DESC LIMIT 1";
// The place of the new note there: it goes out to that file, and the file brought in again is it.
constexpr std::string_view kDaySource =
    "INSERT INTO nuvra_note_sources (tenant_id, note_id, origin, rel_path, content_hash, imported_at) "
    "VALUES (:thex, :nid, :origin, :rel, '', :now) ON CONFLICT (tenant_id, origin, rel_path) DO NOTHING";

Result<LocalMoment> moment_of(std::string_view date, std::string_view time) {
  LocalMoment at;
  if (!read_iso_day(date, at)) {
    return std::unexpected(StoreError::invalid_input(fmt::format("Date illisible : « {} » (AAAA-MM-JJ).", date)));
  }
  // An empty time is accepted and leaves the hour and minute as they stand in the moment.
  if (!time.empty()) {
    // The size test comes first so that the indexes after it are in range. The casts are needed
    // because isdigit is undefined for negative char values.
    const bool shaped = time.size() == 5 && time[2] == ':' && std::isdigit(static_cast<unsigned char>(time[0])) &&
                        std::isdigit(static_cast<unsigned char>(time[1])) &&
                        std::isdigit(static_cast<unsigned char>(time[3])) &&
                        std::isdigit(static_cast<unsigned char>(time[4]));
    // A badly shaped time becomes -1 and fails the same range test as a number too large. "07:05"
    // gives 7 and 5, "24:00" fails on the hour, and "7:05" fails on its size.
    const int h = shaped ? (time[0] - '0') * 10 + (time[1] - '0') : -1;
    const int m = shaped ? (time[3] - '0') * 10 + (time[4] - '0') : -1;
    if (h < 0 || h > 23 || m < 0 || m > 59) {
      return std::unexpected(StoreError::invalid_input(fmt::format("Heure illisible : « {} » (HH:MM).", time)));
    }
    at.hour = h;
    at.minute = m;
  }
  return at;
}

Result<std::string> template_text(TenantScopedConn& conn, std::string_view template_id) {
  if (template_id.empty()) return std::string{};
  VX_TRY(std::optional<Note> t, get_note(conn, template_id));
  // A deleted note can still be returned by get_note, so its mark is tested here and it counts as
  // not found.
  if (!t || t->deleted_at) return std::unexpected(StoreError::not_found(std::string(template_id)));
  return std::move(t->content_md);
}

// A note made from the template: its text filled, and the template's tags (its front matter's,
// which became the template's own) on it too, as a file made from it would hold them.
Result<Note> made_from(TenantScopedConn& conn, std::string_view template_id, std::string_view title,
                       const LocalMoment& at) {
  VX_TRY(std::string text, template_text(conn, template_id));
  VX_TRY(Note note, create_note(conn, NoteInput{std::string(title), fill_template(text, title, at), std::nullopt}));
  if (!template_id.empty()) {
    // The template id was already checked by template_text, which fails before the note is
    // created. The note returned is the value create_note gave before these tags were added.
    VX_TRY(std::vector<NoteTag> tags, list_tags_for_note(conn, template_id));
    for (const auto& t : tags) VX_CHECK(add_tag(conn, note.id, t.tag));
  }
  return note;
}

}  // namespace

Result<Note> create_from_template(TenantScopedConn& conn, std::string_view template_id, std::string_view title,
                                  std::string_view date, std::string_view time) {
  VX_TRY(LocalMoment at, moment_of(date, time));
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_TRY(Note note, made_from(conn, template_id, title, at));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return note;
}

Result<DailyNote> open_daily_note(TenantScopedConn& conn, const DailyNoteInput& input) {
  VX_TRY(LocalMoment at, moment_of(input.date, input.time.value_or("")));
  const DailyPattern pattern = read_daily_pattern(input.pattern.value_or(""));
  DailyNote out;
  out.title = format_moment(pattern.format, at);
  // Folder "Journal" and title "2024-05-01" give "Journal/2024-05-01.md"; without a folder the
  // path is just "2024-05-01.md".
  out.file = (pattern.folder.empty() ? "" : pattern.folder + "/") + out.title + ".md";

  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  auto text0 = [](const db::Row& r) { return r.try_text(0); };
  // The search runs in the same scope as the creation that may follow, and a note found this way
  // is returned without being filled from the template again.
  VX_TRY(std::optional<std::string> id,
         from_app<StoreError>(conn.query_one(kDayNote, {{":rel", out.file}, {":title", out.title}}, text0)));
  if (id) {
    VX_TRY(std::optional<Note> note, get_note(conn, *id));
    if (!note) return std::unexpected(StoreError::internal("daily note vanished"));
    out.note = std::move(*note);
  } else {
    VX_TRY(out.note, made_from(conn, input.template_id.value_or(""), out.title, at));
    out.created = true;
    // The template's own origin enters the query with time 0, so it ranks behind a folder match
    // with a later import time. With no pattern folder the prefix is "/", which the query
    // excludes, leaving only the template's origin. If neither exists, the note simply gets no
    // source row.
    VX_TRY(std::optional<std::string> origin,
           from_app<StoreError>(conn.query_one(
               kDayOrigin, {{":prefix", pattern.folder + "/"}, {":tid", input.template_id.value_or("")}}, text0)));
    if (origin) {
      VX_CHECK(from_app<StoreError>(conn.execute(
          kDaySource,
          {{":nid", out.note.id}, {":origin", *origin}, {":rel", out.file}, {":now", out.note.created_at}})));
    }
  }
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return out;
}

Result<std::vector<NoteHead>> list_templates(TenantScopedConn& conn, std::string_view folder) {
  // Ends with exactly one slash, so "Modeles//" becomes "Modeles/" and does not match
  // "Modeles2/a.md". A blank folder or only slashes gives an empty list without a query.
  std::string prefix(trim_white_space(folder));
  while (prefix.ends_with('/')) prefix.pop_back();
  if (prefix.empty()) return std::vector<NoteHead>{};
  prefix += '/';
  return from_app<StoreError>(conn.query_all(kTemplates, {{":prefix", prefix}}, kTemplateRow));
}

}  // namespace vx::nuvra
