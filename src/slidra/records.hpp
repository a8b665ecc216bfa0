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
  friend bool operator==(const Deck&, const Deck&) = default;
};
template <>
struct RecordSchema<Deck> {
  static constexpr std::string_view name = "Deck";
  static constexpr auto fields =
      std::make_tuple(field("id", &Deck::id), field("name", &Deck::name), field("deck_json", &Deck::deck_json),
                      field("created_at", &Deck::created_at), field("updated_at", &Deck::updated_at));
};

// size_bytes: length of deck_json in UTF-8 bytes; the document itself is not listed.
struct DeckSummary {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t size_bytes = 0;
  friend bool operator==(const DeckSummary&, const DeckSummary&) = default;
};
template <>
struct RecordSchema<DeckSummary> {
  static constexpr std::string_view name = "DeckSummary";
  static constexpr auto fields =
      std::make_tuple(field("id", &DeckSummary::id), field("name", &DeckSummary::name),
                      field("created_at", &DeckSummary::created_at), field("updated_at", &DeckSummary::updated_at),
                      field("size_bytes", &DeckSummary::size_bytes));
};

struct DeckInput {
  std::string name;
  std::string deck_json;
  friend bool operator==(const DeckInput&, const DeckInput&) = default;
};
template <>
struct RecordSchema<DeckInput> {
  static constexpr std::string_view name = "DeckInput";
  static constexpr auto fields =
      std::make_tuple(field("name", &DeckInput::name), field("deck_json", &DeckInput::deck_json));
};

struct DeckPatch {
  std::optional<std::string> name;
  std::optional<std::string> deck_json;
  friend bool operator==(const DeckPatch&, const DeckPatch&) = default;
};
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
  std::string deck_json;
  std::optional<std::string> label;
  std::int64_t snapshot_at = 0;
  std::string kind;
  friend bool operator==(const DeckSnapshot&, const DeckSnapshot&) = default;
};
template <>
struct RecordSchema<DeckSnapshot> {
  static constexpr std::string_view name = "DeckSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("id", &DeckSnapshot::id), field("deck_id", &DeckSnapshot::deck_id), field("name", &DeckSnapshot::name),
      field("deck_json", &DeckSnapshot::deck_json), field("label", &DeckSnapshot::label),
      field("snapshot_at", &DeckSnapshot::snapshot_at), field("kind", &DeckSnapshot::kind));
};

struct DeckSnapshotInput {
  std::string deck_id;
  std::optional<std::string> label;
  std::optional<std::string> kind;
  friend bool operator==(const DeckSnapshotInput&, const DeckSnapshotInput&) = default;
};
template <>
struct RecordSchema<DeckSnapshotInput> {
  static constexpr std::string_view name = "DeckSnapshotInput";
  static constexpr auto fields =
      std::make_tuple(field("deck_id", &DeckSnapshotInput::deck_id), opt("label", &DeckSnapshotInput::label),
                      opt("kind", &DeckSnapshotInput::kind));
};

struct DeckSnapshotSummary {
  std::string deck_id;
  std::int64_t versions = 0;
  std::int64_t milestones = 0;
  std::int64_t variants = 0;
  std::optional<std::string> last_milestone;
  std::int64_t last_at = 0;
  friend bool operator==(const DeckSnapshotSummary&, const DeckSnapshotSummary&) = default;
};
template <>
struct RecordSchema<DeckSnapshotSummary> {
  static constexpr std::string_view name = "DeckSnapshotSummary";
  static constexpr auto fields = std::make_tuple(
      field("deck_id", &DeckSnapshotSummary::deck_id), field("versions", &DeckSnapshotSummary::versions),
      field("milestones", &DeckSnapshotSummary::milestones), field("variants", &DeckSnapshotSummary::variants),
      field("last_milestone", &DeckSnapshotSummary::last_milestone), field("last_at", &DeckSnapshotSummary::last_at));
};

struct SlideOverlay {
  std::string id;
  std::string document_id;
  std::int64_t slide_index = 0;
  std::string overlay_json;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const SlideOverlay&, const SlideOverlay&) = default;
};
template <>
struct RecordSchema<SlideOverlay> {
  static constexpr std::string_view name = "SlideOverlay";
  static constexpr auto fields = std::make_tuple(
      field("id", &SlideOverlay::id), field("document_id", &SlideOverlay::document_id),
      field("slide_index", &SlideOverlay::slide_index), field("overlay_json", &SlideOverlay::overlay_json),
      field("created_at", &SlideOverlay::created_at), field("updated_at", &SlideOverlay::updated_at));
};

struct SlideOverlayInput {
  std::string document_id;
  std::int64_t slide_index = 0;
  std::string overlay_json;
  friend bool operator==(const SlideOverlayInput&, const SlideOverlayInput&) = default;
};
template <>
struct RecordSchema<SlideOverlayInput> {
  static constexpr std::string_view name = "SlideOverlayInput";
  static constexpr auto fields = std::make_tuple(field("document_id", &SlideOverlayInput::document_id),
                                                 field("slide_index", &SlideOverlayInput::slide_index),
                                                 field("overlay_json", &SlideOverlayInput::overlay_json));
};

// master_id null: no master.
struct OverlaySettings {
  std::string document_id;
  std::optional<std::string> master_id;
  std::int64_t updated_at = 0;
  friend bool operator==(const OverlaySettings&, const OverlaySettings&) = default;
};
template <>
struct RecordSchema<OverlaySettings> {
  static constexpr std::string_view name = "OverlaySettings";
  static constexpr auto fields = std::make_tuple(field("document_id", &OverlaySettings::document_id),
                                                 field("master_id", &OverlaySettings::master_id),
                                                 field("updated_at", &OverlaySettings::updated_at));
};

struct OverlaySettingsInput {
  std::string document_id;
  std::optional<std::string> master_id;
  friend bool operator==(const OverlaySettingsInput&, const OverlaySettingsInput&) = default;
};
template <>
struct RecordSchema<OverlaySettingsInput> {
  static constexpr std::string_view name = "OverlaySettingsInput";
  static constexpr auto fields = std::make_tuple(field("document_id", &OverlaySettingsInput::document_id),
                                                 opt("master_id", &OverlaySettingsInput::master_id));
};

}  // namespace vx
