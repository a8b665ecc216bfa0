/*
 * Defines the plain value types that carry decks, versions and overlays between the commands and
 * the stores, each with a schema that ties its members to field names. The types named ...Input
 * and the patch hold what a caller sends; the others describe stored rows or summaries and add ids
 * and times. A new member has to go into both the struct and its schema, and a new record also
 * into the X list at the end. That list drives the extern declarations here and the single
 * instantiation in records.cpp.
 */
#pragma once
// Records of the slide decks: decks, their versions, slide overlays and overlay settings.
// deck_json and overlay_json are JSON texts carried as strings, never nested values.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records.hpp"

namespace vx {

struct Deck {
  std::string id;
  std::string name;
  std::string deck_json;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // Compares member by member, and deck_json as text: {"a":1} and {"a": 1} are the same JSON but
  // make two decks unequal.
  friend bool operator==(const Deck&, const Deck&) = default;
};
VX_RECORD_SCHEMA(Deck, id, name, deck_json, created_at, updated_at);

// size_bytes: length of deck_json in UTF-8 bytes; the document itself is not listed.
struct DeckSummary {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // Bytes, not characters: {"a":"é"} has 9 characters but counts as 10, since é takes two bytes in
  // UTF-8.
  std::int64_t size_bytes = 0;
  friend bool operator==(const DeckSummary&, const DeckSummary&) = default;
};
VX_RECORD_SCHEMA(DeckSummary, id, name, created_at, updated_at, size_bytes);

// Has no id and no times, so these have to come from the side that creates the deck.
struct DeckInput {
  std::string name;
  std::string deck_json;
  friend bool operator==(const DeckInput&, const DeckInput&) = default;
};
VX_RECORD_SCHEMA(DeckInput, name, deck_json);

// Both members are optional, so a patch can name either one, both or neither; an empty string is a
// value and differs from an absent one.
struct DeckPatch {
  std::optional<std::string> name;
  std::optional<std::string> deck_json;
  friend bool operator==(const DeckPatch&, const DeckPatch&) = default;
};
// Written by hand so that both fields are declared with opt(); the macro used for the other
// records takes bare member names and leaves no place for that choice.
template <>
struct RecordSchema<DeckPatch> {
  static constexpr std::string_view name = "DeckPatch";
  static constexpr auto fields =
      std::make_tuple(opt("name", &DeckPatch::name), opt("deck_json", &DeckPatch::deck_json));
};

// deck_json is the light form, with blob references; kind "auto", "manual" or "variant".
struct DeckSnapshot {
  std::string id;
  std::string deck_id;
  std::string name;
  // The references in this text resolve only among the blobs of the same deck_id, so it cannot be
  // used under another deck until they are filled in again.
  std::string deck_json;
  std::optional<std::string> label;
  std::int64_t snapshot_at = 0;
  std::string kind;
  friend bool operator==(const DeckSnapshot&, const DeckSnapshot&) = default;
};
VX_RECORD_SCHEMA(DeckSnapshot, id, deck_id, name, deck_json, label, snapshot_at, kind);

struct DeckSnapshotInput {
  std::string deck_id;
  std::optional<std::string> label;
  // Optional here but a plain string in DeckSnapshot, so a value has to be settled before the
  // version is stored.
  std::optional<std::string> kind;
  friend bool operator==(const DeckSnapshotInput&, const DeckSnapshotInput&) = default;
};
template <>
struct RecordSchema<DeckSnapshotInput> {
  static constexpr std::string_view name = "DeckSnapshotInput";
  // deck_id uses field() while label and kind use opt(), matching the std::optional members.
  static constexpr auto fields =
      std::make_tuple(field("deck_id", &DeckSnapshotInput::deck_id), opt("label", &DeckSnapshotInput::label),
                      opt("kind", &DeckSnapshotInput::kind));
};

struct DeckSnapshotSummary {
  std::string deck_id;
  std::int64_t versions = 0;
  std::int64_t milestones = 0;
  std::int64_t variants = 0;
  // Optional because a deck can have versions without a single milestone.
  std::optional<std::string> last_milestone;
  std::int64_t last_at = 0;
  friend bool operator==(const DeckSnapshotSummary&, const DeckSnapshotSummary&) = default;
};
VX_RECORD_SCHEMA(DeckSnapshotSummary, deck_id, versions, milestones, variants, last_milestone, last_at);

struct SlideOverlay {
  std::string id;
  std::string document_id;
  std::int64_t slide_index = 0;
  std::string overlay_json;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const SlideOverlay&, const SlideOverlay&) = default;
};
VX_RECORD_SCHEMA(SlideOverlay, id, document_id, slide_index, overlay_json, created_at, updated_at);

// Carries no overlay id: document_id and slide_index say which slide is meant.
struct SlideOverlayInput {
  std::string document_id;
  std::int64_t slide_index = 0;
  std::string overlay_json;
  friend bool operator==(const SlideOverlayInput&, const SlideOverlayInput&) = default;
};
VX_RECORD_SCHEMA(SlideOverlayInput, document_id, slide_index, overlay_json);

// master_id null: no master.
struct OverlaySettings {
  std::string document_id;
  std::optional<std::string> master_id;
  std::int64_t updated_at = 0;
  friend bool operator==(const OverlaySettings&, const OverlaySettings&) = default;
};
VX_RECORD_SCHEMA(OverlaySettings, document_id, master_id, updated_at);

// Leaves out updated_at, which the caller does not supply.
struct OverlaySettingsInput {
  std::string document_id;
  std::optional<std::string> master_id;
  friend bool operator==(const OverlaySettingsInput&, const OverlaySettingsInput&) = default;
};
template <>
struct RecordSchema<OverlaySettingsInput> {
  static constexpr std::string_view name = "OverlaySettingsInput";
  // Only master_id goes through opt(); the settings make no sense without the document they belong
  // to.
  static constexpr auto fields = std::make_tuple(field("document_id", &OverlaySettingsInput::document_id),
                                                 opt("master_id", &OverlaySettingsInput::master_id));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_SLIDRA_RECORDS(X) X(Deck) X(DeckSummary) X(DeckInput) X(DeckPatch) X(DeckSnapshot) \
   X(DeckSnapshotInput) X(DeckSnapshotSummary) X(SlideOverlay) X(SlideOverlayInput) X(OverlaySettings) \
   X(OverlaySettingsInput)
// clang-format on
VX_SLIDRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
