#pragma once
// Records of the notes module: notes, tags, aliases, bridges to other modules' artefacts,
// search hits, backlinks and neighbours, and the arguments of their commands.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// ---- enumerations --------------------------------------------------------------------------

enum class NeighborDirection { Outgoing, Incoming };
template <>
struct EnumTexts<NeighborDirection> {
  static constexpr std::array<std::string_view, 2> texts{"outgoing", "incoming"};
};

// The kinds a bridge may lead to. The records keep the kind as text (the commands check it
// against this list and answer their own message), so the table serves both as the allowed list
// and as the order of that message.
enum class ArtefactKind { ScriboDocument, CelvaSpreadsheet, CelvaCell, FilraFile, FilraFolder, DayraEvent };
template <>
struct EnumTexts<ArtefactKind> {
  static constexpr std::array<std::string_view, 6> texts{"scribo_document", "celva_spreadsheet", "celva_cell",
                                                         "filra_file",      "filra_folder",      "dayra_event"};
};

// ---- results -------------------------------------------------------------------------------

struct Note {
  std::string id;
  std::string title;
  std::string content_md;
  std::optional<std::string> content_text;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  bool pinned = false;
  friend bool operator==(const Note&, const Note&) = default;
};
VX_RECORD_SCHEMA(Note, id, title, content_md, content_text, color_id, color_hex, created_at, updated_at, deleted_at,
                 pinned);

// What a list of notes draws of each: everything but its text, which is read when the note opens.
struct NoteHead {
  std::string id;
  std::string title;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  bool pinned = false;
  friend bool operator==(const NoteHead&, const NoteHead&) = default;
};
VX_RECORD_SCHEMA(NoteHead, id, title, color_id, color_hex, created_at, updated_at, deleted_at, pinned);

// A search hit: the ten note keys, then the extract and the bm25 score (lower is better).
struct NoteSearchHit : Note {
  std::string snippet;
  double rank = 0;
};
template <>
struct RecordSchema<NoteSearchHit> {
  static constexpr std::string_view name = "NoteSearchHit";
  static constexpr auto fields =
      extend_fields<Note>(field("snippet", &NoteSearchHit::snippet), field("rank", &NoteSearchHit::rank));
};

struct NoteTag {
  std::string id;
  std::string note_id;
  std::string tag;
  std::int64_t created_at = 0;
  friend bool operator==(const NoteTag&, const NoteTag&) = default;
};
VX_RECORD_SCHEMA(NoteTag, id, note_id, tag, created_at);

struct NoteAlias {
  std::string id;
  std::string note_id;
  std::string alias;
  std::int64_t created_at = 0;
  friend bool operator==(const NoteAlias&, const NoteAlias&) = default;
};
VX_RECORD_SCHEMA(NoteAlias, id, note_id, alias, created_at);

struct NoteBridge {
  std::string id;
  std::string note_id;
  std::string artefact_kind;
  std::string artefact_ref;
  std::optional<std::string> label;
  std::int64_t created_at = 0;
  friend bool operator==(const NoteBridge&, const NoteBridge&) = default;
};
VX_RECORD_SCHEMA(NoteBridge, id, note_id, artefact_kind, artefact_ref, label, created_at);

// One note that bridges to a given artefact (the bridge's id, label and time).
struct BridgedNote {
  std::string bridge_id;
  std::string note_id;
  std::string note_title;
  std::optional<std::string> label;
  std::int64_t created_at = 0;
  friend bool operator==(const BridgedNote&, const BridgedNote&) = default;
};
using NoteLinkingArtefact = BridgedNote;
VX_RECORD_SCHEMA(BridgedNote, bridge_id, note_id, note_title, label, created_at);

struct Backlink {
  std::string link_id;
  std::string source_note_id;
  std::string source_title;
  std::string target_title;
  std::optional<std::string> context;
  std::int64_t created_at = 0;
  friend bool operator==(const Backlink&, const Backlink&) = default;
};
VX_RECORD_SCHEMA(Backlink, link_id, source_note_id, source_title, target_title, context, created_at);

// A note near another: `direction` is that of the link that reached it, from the note it was
// reached through: the note asked about at depth 1, `via_note_id` at depth 2.
struct NoteNeighbor {
  std::string note_id;
  std::string title;
  std::int64_t depth = 0;
  NeighborDirection direction = NeighborDirection::Outgoing;
  std::optional<std::string> via_note_id;
  friend bool operator==(const NoteNeighbor&, const NoteNeighbor&) = default;
};
VX_RECORD_SCHEMA(NoteNeighbor, note_id, title, depth, direction, via_note_id);

// One resolved edge of the link graph between two live notes.
struct LinkEdge {
  std::string source_note_id;
  std::string target_note_id;
  friend bool operator==(const LinkEdge&, const LinkEdge&) = default;
};
VX_RECORD_SCHEMA(LinkEdge, source_note_id, target_note_id);

// The payload of the event a long import or export sends as it goes: the phase ("read", "write",
// "links" or "export"), what is done and the total.
struct TransferProgress {
  std::string phase;
  std::int64_t done = 0;
  std::int64_t total = 0;
  friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};
VX_RECORD_SCHEMA(TransferProgress, phase, done, total);

// Something of a folder brought in or taken out that was left aside, and why. `reason` is one of
// the codes listed beside the import and the export (the interface words each one).
struct TransferIssue {
  std::string path;
  std::string reason;
  std::optional<std::string> detail;
  friend bool operator==(const TransferIssue&, const TransferIssue&) = default;
};
VX_RECORD_SCHEMA(TransferIssue, path, reason, detail);

struct NoteImportReport {
  std::string folder;  // the folder's real path
  std::int64_t files = 0;
  std::int64_t created = 0;
  std::int64_t updated = 0;
  std::int64_t unchanged = 0;
  std::int64_t links = 0;
  std::int64_t links_resolved = 0;
  std::int64_t attachments = 0;
  std::vector<std::string> missing_targets;  // titles no note answers to, first 100
  std::vector<TransferIssue> issues;
  friend bool operator==(const NoteImportReport&, const NoteImportReport&) = default;
};
VX_RECORD_SCHEMA(NoteImportReport, folder, files, created, updated, unchanged, links, links_resolved, attachments,
                 missing_targets, issues);

struct NoteExportReport {
  std::string folder;
  std::int64_t notes = 0;
  std::int64_t attachments = 0;
  std::vector<std::string> files;  // the notes' files written, below the folder
  std::vector<TransferIssue> issues;
  friend bool operator==(const NoteExportReport&, const NoteExportReport&) = default;
};
VX_RECORD_SCHEMA(NoteExportReport, folder, notes, attachments, files, issues);

// How many links of live notes name a note by its title, and in how many notes.
struct TitleLinkCount {
  std::int64_t notes = 0;
  std::int64_t links = 0;
  friend bool operator==(const TitleLinkCount&, const TitleLinkCount&) = default;
};
VX_RECORD_SCHEMA(TitleLinkCount, notes, links);

struct NoteRename {
  Note note;
  std::int64_t notes_rewritten = 0;
  std::int64_t links_rewritten = 0;
  std::vector<std::string> rewritten_note_ids;  // their plain text is to be made again
  friend bool operator==(const NoteRename&, const NoteRename&) = default;
};
VX_RECORD_SCHEMA(NoteRename, note, notes_rewritten, links_rewritten, rewritten_note_ids);

struct NoteAttachment {
  std::string id;
  std::string note_id;
  std::string name;
  std::string media_type;
  std::int64_t byte_size = 0;
  friend bool operator==(const NoteAttachment&, const NoteAttachment&) = default;
};
VX_RECORD_SCHEMA(NoteAttachment, id, note_id, name, media_type, byte_size);

// An attachment's bytes for the preview, in base64.
struct NoteAttachmentData {
  std::string name;
  std::string media_type;
  std::string data_base64;
  friend bool operator==(const NoteAttachmentData&, const NoteAttachmentData&) = default;
};
VX_RECORD_SCHEMA(NoteAttachmentData, name, media_type, data_base64);

// The note of a day: the note, whether it was made now, its title and the file it stands for in a
// folder of notes ("Journal/2026-12-20.md").
struct DailyNote {
  Note note;
  bool created = false;
  std::string title;
  std::string file;
  friend bool operator==(const DailyNote&, const DailyNote&) = default;
};
VX_RECORD_SCHEMA(DailyNote, note, created, title, file);

// ---- arguments -----------------------------------------------------------------------------

// The day asked for ("2026-12-20"), the time of the caller's clock ("09:30"), the pattern naming
// the day's note ("Journal/AAAA-MM-JJ" when absent) and the template note of a new one.
struct DailyNoteInput {
  std::string date;
  std::optional<std::string> time;
  std::optional<std::string> pattern;
  std::optional<std::string> template_id;
  friend bool operator==(const DailyNoteInput&, const DailyNoteInput&) = default;
};
template <>
struct RecordSchema<DailyNoteInput> {
  static constexpr std::string_view name = "DailyNoteInput";
  static constexpr auto fields =
      std::make_tuple(field("date", &DailyNoteInput::date), opt("time", &DailyNoteInput::time),
                      opt("pattern", &DailyNoteInput::pattern), opt("template_id", &DailyNoteInput::template_id));
};

struct NoteInput {
  std::string title;
  std::string content_md;  // empty when not given
  std::optional<std::string> content_text;
  friend bool operator==(const NoteInput&, const NoteInput&) = default;
};
template <>
struct RecordSchema<NoteInput> {
  static constexpr std::string_view name = "NoteInput";
  static constexpr auto fields =
      std::make_tuple(field("title", &NoteInput::title), opt("content_md", &NoteInput::content_md),
                      opt("content_text", &NoteInput::content_text));
};

struct NotePatch {
  std::optional<std::string> title;
  std::optional<std::string> content_md;
  Patch<std::string> content_text;
  Patch<std::int64_t> color_id;
  Patch<std::string> color_hex;
  friend bool operator==(const NotePatch&, const NotePatch&) = default;
};
template <>
struct RecordSchema<NotePatch> {
  static constexpr std::string_view name = "NotePatch";
  static constexpr auto fields =
      std::make_tuple(opt("title", &NotePatch::title), opt("content_md", &NotePatch::content_md),
                      field("content_text", &NotePatch::content_text), field("color_id", &NotePatch::color_id),
                      field("color_hex", &NotePatch::color_hex));
};

struct BridgeInput {
  std::string note_id;
  std::string artefact_kind;
  std::string artefact_ref;
  std::optional<std::string> label;
  friend bool operator==(const BridgeInput&, const BridgeInput&) = default;
};
template <>
struct RecordSchema<BridgeInput> {
  static constexpr std::string_view name = "BridgeInput";
  static constexpr auto fields =
      std::make_tuple(field("note_id", &BridgeInput::note_id), field("artefact_kind", &BridgeInput::artefact_kind),
                      field("artefact_ref", &BridgeInput::artefact_ref), opt("label", &BridgeInput::label));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_NUVRA_RECORDS(X) X(Note) X(NoteHead) X(NoteSearchHit) X(NoteTag) X(NoteAlias) X(NoteBridge) X(BridgedNote) \
   X(Backlink) X(NoteNeighbor) X(NoteInput) X(NotePatch) X(BridgeInput) X(LinkEdge) X(TransferProgress) X(TransferIssue) \
   X(NoteImportReport) X(NoteExportReport) X(TitleLinkCount) X(NoteRename) X(NoteAttachment) X(NoteAttachmentData) \
   X(DailyNote) X(DailyNoteInput)
// clang-format on
VX_NUVRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
