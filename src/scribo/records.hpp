#pragma once
// Records of the documents module and of its story bible: what the commands answer and what they
// are given. Field order is wire order.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/records.hpp"

namespace vx {

// ---- enumerations --------------------------------------------------------------------------

enum class EntityType { Character, Location, Object, Source, Concept, Audience };
template <>
struct EnumTexts<EntityType> {
  static constexpr std::array<std::string_view, 6> texts{"character", "location", "object",
                                                         "source",    "concept",  "audience"};
};

// Declaration order is also the order of the coherence passes.
enum class FactKind { Attribute, Presence, Possession, Order };
template <>
struct EnumTexts<FactKind> {
  static constexpr std::array<std::string_view, 4> texts{"attribute", "presence", "possession", "order"};
};

enum class FactOrigin { Manual, Text, Mindro };
template <>
struct EnumTexts<FactOrigin> {
  static constexpr std::array<std::string_view, 3> texts{"manual", "text", "mindro"};
};

// The rule that produced a finding; same spellings as FactKind.
enum class ContradictionKind { Attribute, Presence, Possession, Order };
template <>
struct EnumTexts<ContradictionKind> {
  static constexpr std::array<std::string_view, 4> texts{"attribute", "presence", "possession", "order"};
};

enum class DocumentProfile { Romancier, Influenceur, Academique };
template <>
struct EnumTexts<DocumentProfile> {
  static constexpr std::array<std::string_view, 3> texts{"romancier", "influenceur", "academique"};
};

// ---- results -------------------------------------------------------------------------------

struct Document {
  std::string id;
  std::string title;
  std::string content_json;
  std::optional<std::string> content_text;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> page_properties;
  friend bool operator==(const Document&, const Document&) = default;
};
template <>
struct RecordSchema<Document> {
  static constexpr std::string_view name = "Document";
  static constexpr auto fields = std::make_tuple(
      field("id", &Document::id), field("title", &Document::title), field("content_json", &Document::content_json),
      field("content_text", &Document::content_text), field("color_id", &Document::color_id),
      field("color_hex", &Document::color_hex), field("created_at", &Document::created_at),
      field("updated_at", &Document::updated_at), field("deleted_at", &Document::deleted_at),
      field("page_properties", &Document::page_properties));
};

// kind: "manual", "auto" or "variant", kept as stored.
struct DocumentSnapshot {
  std::string id;
  std::string document_id;
  std::string title;
  std::string content_json;
  std::optional<std::string> content_text;
  std::optional<std::string> label;
  std::int64_t snapshot_at = 0;
  std::string kind;
  friend bool operator==(const DocumentSnapshot&, const DocumentSnapshot&) = default;
};
template <>
struct RecordSchema<DocumentSnapshot> {
  static constexpr std::string_view name = "DocumentSnapshot";
  static constexpr auto fields = std::make_tuple(
      field("id", &DocumentSnapshot::id), field("document_id", &DocumentSnapshot::document_id),
      field("title", &DocumentSnapshot::title), field("content_json", &DocumentSnapshot::content_json),
      field("content_text", &DocumentSnapshot::content_text), field("label", &DocumentSnapshot::label),
      field("snapshot_at", &DocumentSnapshot::snapshot_at), field("kind", &DocumentSnapshot::kind));
};

struct DocumentSnapshotSummary {
  std::string document_id;
  std::int64_t versions = 0;
  std::int64_t milestones = 0;
  std::int64_t variants = 0;
  std::optional<std::string> last_milestone;
  std::int64_t last_at = 0;
  friend bool operator==(const DocumentSnapshotSummary&, const DocumentSnapshotSummary&) = default;
};
template <>
struct RecordSchema<DocumentSnapshotSummary> {
  static constexpr std::string_view name = "DocumentSnapshotSummary";
  static constexpr auto fields = std::make_tuple(
      field("document_id", &DocumentSnapshotSummary::document_id),
      field("versions", &DocumentSnapshotSummary::versions),
      field("milestones", &DocumentSnapshotSummary::milestones),
      field("variants", &DocumentSnapshotSummary::variants),
      field("last_milestone", &DocumentSnapshotSummary::last_milestone),
      field("last_at", &DocumentSnapshotSummary::last_at));
};

struct Entity {
  std::string id;
  std::optional<std::string> document_id;
  EntityType type = EntityType::Character;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> properties_json;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  friend bool operator==(const Entity&, const Entity&) = default;
};
template <>
struct RecordSchema<Entity> {
  static constexpr std::string_view name = "Entity";
  static constexpr auto fields = std::make_tuple(
      field("id", &Entity::id), field("document_id", &Entity::document_id), field("type", &Entity::type),
      field("name", &Entity::name), field("description", &Entity::description),
      field("properties_json", &Entity::properties_json), field("color_id", &Entity::color_id),
      field("color_hex", &Entity::color_hex), field("created_at", &Entity::created_at),
      field("updated_at", &Entity::updated_at), field("deleted_at", &Entity::deleted_at));
};

// Never answered alone by the lists: its seven keys open the rows below in one flat object.
struct Mention {
  std::string id;
  std::string document_id;
  std::string entity_id;
  std::int64_t position_from = 0;
  std::int64_t position_to = 0;
  std::optional<std::string> text_snippet;
  std::int64_t created_at = 0;
  friend bool operator==(const Mention&, const Mention&) = default;
};
template <>
struct RecordSchema<Mention> {
  static constexpr std::string_view name = "Mention";
  static constexpr auto fields = std::make_tuple(
      field("id", &Mention::id), field("document_id", &Mention::document_id), field("entity_id", &Mention::entity_id),
      field("position_from", &Mention::position_from), field("position_to", &Mention::position_to),
      field("text_snippet", &Mention::text_snippet), field("created_at", &Mention::created_at));
};

// entity_type is the entity's type text as stored.
struct MentionWithEntity : Mention {
  std::string entity_name;
  std::string entity_type;
  std::optional<std::int64_t> entity_color_id;
  friend bool operator==(const MentionWithEntity&, const MentionWithEntity&) = default;
};
template <>
struct RecordSchema<MentionWithEntity> {
  static constexpr std::string_view name = "MentionWithEntity";
  static constexpr auto fields = extend_fields<Mention>(field("entity_name", &MentionWithEntity::entity_name),
                                                        field("entity_type", &MentionWithEntity::entity_type),
                                                        field("entity_color_id", &MentionWithEntity::entity_color_id));
};

struct MentionWithDocument : Mention {
  std::string document_title;
  friend bool operator==(const MentionWithDocument&, const MentionWithDocument&) = default;
};
template <>
struct RecordSchema<MentionWithDocument> {
  static constexpr std::string_view name = "MentionWithDocument";
  static constexpr auto fields =
      extend_fields<Mention>(field("document_title", &MentionWithDocument::document_title));
};

struct EntityFact {
  std::string id;
  std::string entity_id;
  FactKind fact_kind = FactKind::Attribute;
  std::optional<std::string> attribute_key;
  std::optional<std::string> value_text;
  std::optional<std::string> value_ref_id;
  std::optional<std::string> narrative_time_id;
  bool is_transition = false;
  std::optional<std::string> source_mention_id;
  FactOrigin origin = FactOrigin::Manual;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  friend bool operator==(const EntityFact&, const EntityFact&) = default;
};
template <>
struct RecordSchema<EntityFact> {
  static constexpr std::string_view name = "EntityFact";
  static constexpr auto fields = std::make_tuple(
      field("id", &EntityFact::id), field("entity_id", &EntityFact::entity_id),
      field("fact_kind", &EntityFact::fact_kind), field("attribute_key", &EntityFact::attribute_key),
      field("value_text", &EntityFact::value_text), field("value_ref_id", &EntityFact::value_ref_id),
      field("narrative_time_id", &EntityFact::narrative_time_id), field("is_transition", &EntityFact::is_transition),
      field("source_mention_id", &EntityFact::source_mention_id), field("origin", &EntityFact::origin),
      field("created_at", &EntityFact::created_at), field("updated_at", &EntityFact::updated_at),
      field("deleted_at", &EntityFact::deleted_at));
};

struct NarrativeTime {
  std::string id;
  std::string document_id;
  std::string label;
  std::int64_t story_order = 0;
  std::optional<std::int64_t> narrative_order;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  friend bool operator==(const NarrativeTime&, const NarrativeTime&) = default;
};
template <>
struct RecordSchema<NarrativeTime> {
  static constexpr std::string_view name = "NarrativeTime";
  static constexpr auto fields = std::make_tuple(
      field("id", &NarrativeTime::id), field("document_id", &NarrativeTime::document_id),
      field("label", &NarrativeTime::label), field("story_order", &NarrativeTime::story_order),
      field("narrative_order", &NarrativeTime::narrative_order), field("description", &NarrativeTime::description),
      field("created_at", &NarrativeTime::created_at), field("updated_at", &NarrativeTime::updated_at),
      field("deleted_at", &NarrativeTime::deleted_at));
};

struct ContradictionFinding {
  ContradictionKind kind = ContradictionKind::Attribute;
  EntityFact fact_a;
  EntityFact fact_b;
  std::optional<std::string> narrative_label_a;
  std::optional<std::string> narrative_label_b;
  std::optional<std::string> mention_id_a;
  std::optional<std::string> mention_id_b;
  std::string message_key;
  friend bool operator==(const ContradictionFinding&, const ContradictionFinding&) = default;
};
template <>
struct RecordSchema<ContradictionFinding> {
  static constexpr std::string_view name = "ContradictionFinding";
  static constexpr auto fields = std::make_tuple(
      field("kind", &ContradictionFinding::kind), field("fact_a", &ContradictionFinding::fact_a),
      field("fact_b", &ContradictionFinding::fact_b),
      field("narrative_label_a", &ContradictionFinding::narrative_label_a),
      field("narrative_label_b", &ContradictionFinding::narrative_label_b),
      field("mention_id_a", &ContradictionFinding::mention_id_a),
      field("mention_id_b", &ContradictionFinding::mention_id_b),
      field("message_key", &ContradictionFinding::message_key));
};

// ---- arguments -----------------------------------------------------------------------------

struct DocumentInput {
  std::string title;
  std::string content_json;
  std::optional<std::string> content_text;
  friend bool operator==(const DocumentInput&, const DocumentInput&) = default;
};
template <>
struct RecordSchema<DocumentInput> {
  static constexpr std::string_view name = "DocumentInput";
  static constexpr auto fields =
      std::make_tuple(field("title", &DocumentInput::title), field("content_json", &DocumentInput::content_json),
                      opt("content_text", &DocumentInput::content_text));
};

struct DocumentPatch {
  std::optional<std::string> title;
  std::optional<std::string> content_json;
  Patch<std::string> content_text;
  Patch<std::int64_t> color_id;
  Patch<std::string> color_hex;
  Patch<std::string> page_properties;
  friend bool operator==(const DocumentPatch&, const DocumentPatch&) = default;
};
template <>
struct RecordSchema<DocumentPatch> {
  static constexpr std::string_view name = "DocumentPatch";
  static constexpr auto fields = std::make_tuple(
      opt("title", &DocumentPatch::title), opt("content_json", &DocumentPatch::content_json),
      field("content_text", &DocumentPatch::content_text), field("color_id", &DocumentPatch::color_id),
      field("color_hex", &DocumentPatch::color_hex), field("page_properties", &DocumentPatch::page_properties));
};

// kind left out or null means a manual snapshot; the module applies that default.
struct DocumentSnapshotInput {
  std::string document_id;
  std::optional<std::string> label;
  std::optional<std::string> kind;
  friend bool operator==(const DocumentSnapshotInput&, const DocumentSnapshotInput&) = default;
};
template <>
struct RecordSchema<DocumentSnapshotInput> {
  static constexpr std::string_view name = "DocumentSnapshotInput";
  static constexpr auto fields =
      std::make_tuple(field("document_id", &DocumentSnapshotInput::document_id),
                      opt("label", &DocumentSnapshotInput::label), opt("kind", &DocumentSnapshotInput::kind));
};

struct EntityInput {
  EntityType type = EntityType::Character;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> properties_json;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::optional<std::string> document_id;
  friend bool operator==(const EntityInput&, const EntityInput&) = default;
};
template <>
struct RecordSchema<EntityInput> {
  static constexpr std::string_view name = "EntityInput";
  static constexpr auto fields = std::make_tuple(
      field("type", &EntityInput::type), field("name", &EntityInput::name),
      opt("description", &EntityInput::description), opt("properties_json", &EntityInput::properties_json),
      opt("color_id", &EntityInput::color_id), opt("color_hex", &EntityInput::color_hex),
      opt("document_id", &EntityInput::document_id));
};

struct EntityPatch {
  std::optional<std::string> name;
  Patch<std::string> description;
  Patch<std::string> properties_json;
  Patch<std::int64_t> color_id;
  Patch<std::string> color_hex;
  Patch<std::string> document_id;
  friend bool operator==(const EntityPatch&, const EntityPatch&) = default;
};
template <>
struct RecordSchema<EntityPatch> {
  static constexpr std::string_view name = "EntityPatch";
  static constexpr auto fields = std::make_tuple(
      opt("name", &EntityPatch::name), field("description", &EntityPatch::description),
      field("properties_json", &EntityPatch::properties_json), field("color_id", &EntityPatch::color_id),
      field("color_hex", &EntityPatch::color_hex), field("document_id", &EntityPatch::document_id));
};

// One element of a document's mention list sent for reindexing.
struct MentionInput {
  std::string entity_id;
  std::int64_t position_from = 0;
  std::int64_t position_to = 0;
  std::optional<std::string> text_snippet;
  friend bool operator==(const MentionInput&, const MentionInput&) = default;
};
template <>
struct RecordSchema<MentionInput> {
  static constexpr std::string_view name = "MentionInput";
  static constexpr auto fields = std::make_tuple(
      field("entity_id", &MentionInput::entity_id), field("position_from", &MentionInput::position_from),
      field("position_to", &MentionInput::position_to), opt("text_snippet", &MentionInput::text_snippet));
};

// is_transition and origin may be left out (false, manual) but, being plain values, refuse null.
struct EntityFactInput {
  std::string entity_id;
  FactKind fact_kind = FactKind::Attribute;
  std::optional<std::string> attribute_key;
  std::optional<std::string> value_text;
  std::optional<std::string> value_ref_id;
  std::optional<std::string> narrative_time_id;
  bool is_transition = false;
  std::optional<std::string> source_mention_id;
  FactOrigin origin = FactOrigin::Manual;
  friend bool operator==(const EntityFactInput&, const EntityFactInput&) = default;
};
template <>
struct RecordSchema<EntityFactInput> {
  static constexpr std::string_view name = "EntityFactInput";
  static constexpr auto fields = std::make_tuple(
      field("entity_id", &EntityFactInput::entity_id), field("fact_kind", &EntityFactInput::fact_kind),
      opt("attribute_key", &EntityFactInput::attribute_key), opt("value_text", &EntityFactInput::value_text),
      opt("value_ref_id", &EntityFactInput::value_ref_id),
      opt("narrative_time_id", &EntityFactInput::narrative_time_id),
      opt("is_transition", &EntityFactInput::is_transition),
      opt("source_mention_id", &EntityFactInput::source_mention_id), opt("origin", &EntityFactInput::origin));
};

struct EntityFactPatch {
  Patch<std::string> attribute_key;
  Patch<std::string> value_text;
  Patch<std::string> value_ref_id;
  Patch<std::string> narrative_time_id;
  std::optional<bool> is_transition;
  Patch<std::string> source_mention_id;
  friend bool operator==(const EntityFactPatch&, const EntityFactPatch&) = default;
};
template <>
struct RecordSchema<EntityFactPatch> {
  static constexpr std::string_view name = "EntityFactPatch";
  static constexpr auto fields = std::make_tuple(
      field("attribute_key", &EntityFactPatch::attribute_key), field("value_text", &EntityFactPatch::value_text),
      field("value_ref_id", &EntityFactPatch::value_ref_id),
      field("narrative_time_id", &EntityFactPatch::narrative_time_id),
      opt("is_transition", &EntityFactPatch::is_transition),
      field("source_mention_id", &EntityFactPatch::source_mention_id));
};

struct NarrativeTimeInput {
  std::string document_id;
  std::string label;
  std::int64_t story_order = 0;
  std::optional<std::int64_t> narrative_order;
  std::optional<std::string> description;
  friend bool operator==(const NarrativeTimeInput&, const NarrativeTimeInput&) = default;
};
template <>
struct RecordSchema<NarrativeTimeInput> {
  static constexpr std::string_view name = "NarrativeTimeInput";
  static constexpr auto fields = std::make_tuple(
      field("document_id", &NarrativeTimeInput::document_id), field("label", &NarrativeTimeInput::label),
      field("story_order", &NarrativeTimeInput::story_order),
      opt("narrative_order", &NarrativeTimeInput::narrative_order),
      opt("description", &NarrativeTimeInput::description));
};

struct NarrativeTimePatch {
  std::optional<std::string> label;
  std::optional<std::int64_t> story_order;
  Patch<std::int64_t> narrative_order;
  Patch<std::string> description;
  friend bool operator==(const NarrativeTimePatch&, const NarrativeTimePatch&) = default;
};
template <>
struct RecordSchema<NarrativeTimePatch> {
  static constexpr std::string_view name = "NarrativeTimePatch";
  static constexpr auto fields = std::make_tuple(
      opt("label", &NarrativeTimePatch::label), opt("story_order", &NarrativeTimePatch::story_order),
      field("narrative_order", &NarrativeTimePatch::narrative_order),
      field("description", &NarrativeTimePatch::description));
};

}  // namespace vx
