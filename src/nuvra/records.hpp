#pragma once
// Records of the notes module: notes, tags, aliases, bridges to other modules' artefacts,
// search hits, backlinks and neighbours, and the arguments of their commands.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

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

struct NoteNeighbor {
  std::string note_id;
  std::string title;
  std::int64_t depth = 0;
  NeighborDirection direction = NeighborDirection::Outgoing;
  friend bool operator==(const NoteNeighbor&, const NoteNeighbor&) = default;
};
VX_RECORD_SCHEMA(NoteNeighbor, note_id, title, depth, direction);

// ---- arguments -----------------------------------------------------------------------------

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
#define VX_NUVRA_RECORDS(X) X(Note) X(NoteSearchHit) X(NoteTag) X(NoteAlias) X(NoteBridge) X(BridgedNote) \
   X(Backlink) X(NoteNeighbor) X(NoteInput) X(NotePatch) X(BridgeInput)
// clang-format on
VX_NUVRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
