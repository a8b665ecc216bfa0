/*
 * Defines the plain structs that commands take and answer, each with a schema tying its members to
 * wire keys. Enumerations get a table of texts in the order of their enumerators. Argument schemas
 * mark with opt the plain and optional members that may be left out. In the patches, members that
 * are optional in the result record use Patch and the others std::optional. The macro list at the
 * end names the records once, for the extern declarations here and the instantiations in
 * records.cpp, so a new record must join it.
 */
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
  // Texts pair with enumerators by position: Source is the fourth enumerator and "source" the
  // fourth text. A new type needs its text at the same place and a larger array size.
  static constexpr std::array<std::string_view, 6> texts{"character", "location", "object",
                                                         "source",    "concept",  "audience"};
};

// Declaration order is also the order of the coherence passes.
enum class FactKind { Attribute, Presence, Possession, Order };
template <>
struct EnumTexts<FactKind> {
  // Moving an enumerator means moving its text too, otherwise stored and sent names would change
  // meaning.
  static constexpr std::array<std::string_view, 4> texts{"attribute", "presence", "possession", "order"};
};

// Manual is the starting value in both EntityFact and EntityFactInput, so a fact given without an
// origin counts as manual.
enum class FactOrigin { Manual, Text, Mindro };
template <>
struct EnumTexts<FactOrigin> {
  static constexpr std::array<std::string_view, 3> texts{"manual", "text", "mindro"};
};

// The rule that produced a finding; same spellings as FactKind.
enum class ContradictionKind { Attribute, Presence, Possession, Order };
template <>
struct EnumTexts<ContradictionKind> {
  // A separate table from that of FactKind, so the shared spellings have to be kept equal by hand.
  static constexpr std::array<std::string_view, 4> texts{"attribute", "presence", "possession", "order"};
};

enum class DocumentProfile { Romancier, Influenceur, Academique };
template <>
struct EnumTexts<DocumentProfile> {
  // The same spellings that scribo::profile_id returns; a changed text has to change in both
  // places.
  static constexpr std::array<std::string_view, 3> texts{"romancier", "influenceur", "academique"};
};

// ---- results -------------------------------------------------------------------------------

struct Document {
  std::string id;
  std::string title;
  // JSON kept as text, not as a parsed value, so it travels as a string inside the record.
  std::string content_json;
  std::optional<std::string> content_text;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // Empty while the document is live. Deletion is soft: the row stays and can be restored.
  std::optional<std::int64_t> deleted_at;
  std::optional<std::string> page_properties;
  // A member added to the struct joins this comparison by itself, but it reaches the wire only
  // once the schema lists it too.
  friend bool operator==(const Document&, const Document&) = default;
};
VX_RECORD_SCHEMA(Document, id, title, content_json, content_text, color_id, color_hex, created_at, updated_at,
                 deleted_at, page_properties);

// kind: "manual", "auto" or "variant", kept as stored.
struct DocumentSnapshot {
  // A snapshot has its own copy of the title and contents, so later edits of the document do not
  // alter it. It holds neither colour nor page properties, which therefore cannot be recovered
  // from it.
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
VX_RECORD_SCHEMA(DocumentSnapshot, id, document_id, title, content_json, content_text, label, snapshot_at, kind);

// Counts without any content, so an overview of many documents stays small however large their
// snapshots are.
struct DocumentSnapshotSummary {
  std::string document_id;
  std::int64_t versions = 0;
  std::int64_t milestones = 0;
  std::int64_t variants = 0;
  // May be empty, whereas last_at beside it is always a number; do not assume that the two come
  // from the same snapshot.
  std::optional<std::string> last_milestone;
  std::int64_t last_at = 0;
  friend bool operator==(const DocumentSnapshotSummary&, const DocumentSnapshotSummary&) = default;
};
VX_RECORD_SCHEMA(DocumentSnapshotSummary, document_id, versions, milestones, variants, last_milestone, last_at);

struct Entity {
  std::string id;
  // Optional because an entity may exist without belonging to a document.
  std::optional<std::string> document_id;
  // The default gives the member a defined value before it is filled; it does not mean that the
  // type is unknown.
  EntityType type = EntityType::Character;
  std::string name;
  std::optional<std::string> description;
  // Properties stay one JSON text, so this record does not fix which keys an entity may have.
  std::optional<std::string> properties_json;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  friend bool operator==(const Entity&, const Entity&) = default;
};
VX_RECORD_SCHEMA(Entity, id, document_id, type, name, description, properties_json, color_id, color_hex, created_at,
                 updated_at, deleted_at);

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
// The two extended rows start with these keys in this order, so a change here also changes the
// wire form of MentionWithEntity and MentionWithDocument.
VX_RECORD_SCHEMA(Mention, id, document_id, entity_id, position_from, position_to, text_snippet, created_at);

// entity_type is the entity's type text as stored.
struct MentionWithEntity : Mention {
  std::string entity_name;
  // A string where Entity uses the enumeration: a stored text outside the six known types can
  // still be answered.
  std::string entity_type;
  std::optional<std::int64_t> entity_color_id;
  // The defaulted comparison covers the Mention base as well as the three members added here.
  friend bool operator==(const MentionWithEntity&, const MentionWithEntity&) = default;
};
template <>
struct RecordSchema<MentionWithEntity> {
  static constexpr std::string_view name = "MentionWithEntity";
  // Written out because the row must continue Mention's keys instead of nesting them: seven
  // inherited and three added make ten, from id to entity_color_id.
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
  // Seven inherited keys plus the title make eight in one flat object.
  static constexpr auto fields = extend_fields<Mention>(field("document_title", &MentionWithDocument::document_title));
};

// The struct accepts any mix of its optional members; it does not itself tie value_text or
// value_ref_id to the kind of fact.
struct EntityFact {
  std::string id;
  std::string entity_id;
  FactKind fact_kind = FactKind::Attribute;
  std::optional<std::string> attribute_key;
  std::optional<std::string> value_text;
  std::optional<std::string> value_ref_id;
  std::optional<std::string> narrative_time_id;
  // A plain bool, so a fact always answers yes or no here; the patch needs an optional to express
  // "unchanged".
  bool is_transition = false;
  std::optional<std::string> source_mention_id;
  FactOrigin origin = FactOrigin::Manual;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  friend bool operator==(const EntityFact&, const EntityFact&) = default;
};
VX_RECORD_SCHEMA(EntityFact, id, entity_id, fact_kind, attribute_key, value_text, value_ref_id, narrative_time_id,
                 is_transition, source_mention_id, origin, created_at, updated_at, deleted_at);

struct NarrativeTime {
  std::string id;
  std::string document_id;
  std::string label;
  // Always present, while narrative_order may be empty; code that sorts by the latter must decide
  // where the empty ones go.
  std::int64_t story_order = 0;
  std::optional<std::int64_t> narrative_order;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> deleted_at;
  friend bool operator==(const NarrativeTime&, const NarrativeTime&) = default;
};
VX_RECORD_SCHEMA(NarrativeTime, id, document_id, label, story_order, narrative_order, description, created_at,
                 updated_at, deleted_at);

// Holds both facts by value, so a finding can be shown without reading them again. Members ending
// in _a belong to fact_a and those ending in _b to fact_b; a swap has to move all of them
// together. EntityFact must be declared before this type.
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
VX_RECORD_SCHEMA(ContradictionFinding, kind, fact_a, fact_b, narrative_label_a, narrative_label_b, mention_id_a,
                 mention_id_b, message_key);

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
  // Only content_text is marked opt, so it alone may be left out; an empty title is still a title
  // that was given.
  static constexpr auto fields =
      std::make_tuple(field("title", &DocumentInput::title), field("content_json", &DocumentInput::content_json),
                      opt("content_text", &DocumentInput::content_text));
};

// Carries just the changes: {"title":"A"} fills title and leaves content_json empty, meaning
// unchanged.
struct DocumentPatch {
  std::optional<std::string> title;
  std::optional<std::string> content_json;
  // A plain optional has one empty state and could not tell "leave it" from "clear it". Patch
  // serves the members that may be empty in Document, where that difference matters.
  Patch<std::string> content_text;
  Patch<std::int64_t> color_id;
  Patch<std::string> color_hex;
  Patch<std::string> page_properties;
  friend bool operator==(const DocumentPatch&, const DocumentPatch&) = default;
};
template <>
struct RecordSchema<DocumentPatch> {
  static constexpr std::string_view name = "DocumentPatch";
  // Pairing to follow when adding a member: std::optional is listed with opt, Patch with field.
  static constexpr auto fields = std::make_tuple(
      opt("title", &DocumentPatch::title), opt("content_json", &DocumentPatch::content_json),
      field("content_text", &DocumentPatch::content_text), field("color_id", &DocumentPatch::color_id),
      field("color_hex", &DocumentPatch::color_hex), field("page_properties", &DocumentPatch::page_properties));
};

// kind left out or null means a manual snapshot; the module applies that default.
struct DocumentSnapshotInput {
  std::string document_id;
  std::optional<std::string> label;
  // Free text at this level, not an enumeration, so decoding does not refuse an unfamiliar kind.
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
  // Listed with field and not opt, so this default does not make the type a key that may be left
  // out.
  EntityType type = EntityType::Character;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> properties_json;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  // Stands last here but second in Entity; the schema below follows the order of this struct.
  std::optional<std::string> document_id;
  friend bool operator==(const EntityInput&, const EntityInput&) = default;
};
template <>
struct RecordSchema<EntityInput> {
  static constexpr std::string_view name = "EntityInput";
  static constexpr auto fields =
      std::make_tuple(field("type", &EntityInput::type), field("name", &EntityInput::name),
                      opt("description", &EntityInput::description),
                      opt("properties_json", &EntityInput::properties_json), opt("color_id", &EntityInput::color_id),
                      opt("color_hex", &EntityInput::color_hex), opt("document_id", &EntityInput::document_id));
};

// Has no type member, so an update cannot turn a character into a location.
struct EntityPatch {
  std::optional<std::string> name;
  Patch<std::string> description;
  Patch<std::string> properties_json;
  Patch<std::int64_t> color_id;
  Patch<std::string> color_hex;
  // Being a Patch, it can express detaching the entity from its document as well as moving it to
  // another.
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
  // Each element names its entity but not its document, which the reindex command receives once
  // for the whole list.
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
  // Must be given despite its default, unlike is_transition and origin below, which the schema
  // marks opt.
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

// Entity, kind and origin are missing on purpose of the type: a patch cannot move a fact to
// another entity or change what sort of fact it is.
struct EntityFactPatch {
  Patch<std::string> attribute_key;
  Patch<std::string> value_text;
  Patch<std::string> value_ref_id;
  Patch<std::string> narrative_time_id;
  // Three states: empty leaves the flag alone, true and false set it. Test has_value and then the
  // value, because a bare if on the optional is also true for a given false.
  std::optional<bool> is_transition;
  Patch<std::string> source_mention_id;
  friend bool operator==(const EntityFactPatch&, const EntityFactPatch&) = default;
};
template <>
struct RecordSchema<EntityFactPatch> {
  static constexpr std::string_view name = "EntityFactPatch";
  static constexpr auto fields = std::make_tuple(field("attribute_key", &EntityFactPatch::attribute_key),
                                                 field("value_text", &EntityFactPatch::value_text),
                                                 field("value_ref_id", &EntityFactPatch::value_ref_id),
                                                 field("narrative_time_id", &EntityFactPatch::narrative_time_id),
                                                 opt("is_transition", &EntityFactPatch::is_transition),
                                                 field("source_mention_id", &EntityFactPatch::source_mention_id));
};

struct NarrativeTimeInput {
  std::string document_id;
  std::string label;
  // Required by the schema, so the zero is just a defined start and does not stand for a missing
  // key.
  std::int64_t story_order = 0;
  std::optional<std::int64_t> narrative_order;
  std::optional<std::string> description;
  friend bool operator==(const NarrativeTimeInput&, const NarrativeTimeInput&) = default;
};
template <>
struct RecordSchema<NarrativeTimeInput> {
  static constexpr std::string_view name = "NarrativeTimeInput";
  static constexpr auto fields = std::make_tuple(field("document_id", &NarrativeTimeInput::document_id),
                                                 field("label", &NarrativeTimeInput::label),
                                                 field("story_order", &NarrativeTimeInput::story_order),
                                                 opt("narrative_order", &NarrativeTimeInput::narrative_order),
                                                 opt("description", &NarrativeTimeInput::description));
};

// Offers no document_id, so a narrative time stays with the document it was created for as far as
// updates go.
struct NarrativeTimePatch {
  std::optional<std::string> label;
  // Zero is a real position; check for presence, not for a non-zero number.
  std::optional<std::int64_t> story_order;
  Patch<std::int64_t> narrative_order;
  Patch<std::string> description;
  friend bool operator==(const NarrativeTimePatch&, const NarrativeTimePatch&) = default;
};
template <>
struct RecordSchema<NarrativeTimePatch> {
  static constexpr std::string_view name = "NarrativeTimePatch";
  static constexpr auto fields =
      std::make_tuple(opt("label", &NarrativeTimePatch::label), opt("story_order", &NarrativeTimePatch::story_order),
                      field("narrative_order", &NarrativeTimePatch::narrative_order),
                      field("description", &NarrativeTimePatch::description));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_SCRIBO_RECORDS(X) X(Document) X(DocumentSnapshot) X(DocumentSnapshotSummary) X(Entity) X(Mention) \
   X(MentionWithEntity) X(MentionWithDocument) X(EntityFact) X(NarrativeTime) X(ContradictionFinding) \
   X(DocumentInput) X(DocumentPatch) X(DocumentSnapshotInput) X(EntityInput) X(EntityPatch) X(MentionInput) \
   X(EntityFactInput) X(EntityFactPatch) X(NarrativeTimeInput) X(NarrativeTimePatch)
// clang-format on
VX_SCRIBO_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
