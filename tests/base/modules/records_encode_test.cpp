// Golden replies: every key present in table order, null for absent values, unquoted (also
// negative) times, exact string escapes, non-finite floats as null, camelCase where the record
// says so.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/records.hpp"
#include "auth/records.hpp"
#include "base/json.hpp"
#include "base/records.hpp"
#include "bi/records.hpp"
#include "celva/records.hpp"
#include "dayra/records.hpp"
#include "filra/records.hpp"
#include "mcp/records.hpp"
#include "mindro/records.hpp"
#include "nuvra/records.hpp"
#include "plan_action/records.hpp"
#include "postel/records.hpp"
#include "scribo/records.hpp"
#include "slidra/records.hpp"

namespace vx {
namespace {

// Encodes one value by both routes, the Json tree and the direct writer, checks that the two texts
// agree, and returns the tree's text for comparison with a golden string. One golden string
// therefore pins both encoders. The agreement check is non-fatal, so the text is still returned
// when they differ. Such a failure is reported from here without a case name, and before the
// golden comparisons of that list, because the list of cases is built before expect_all runs.
template <class T>
std::string wire(const T& v) {
  // The tree route has two steps: encode_json builds a Json value, then write_json turns it into
  // compact text. Key order must survive both steps, since the goldens compare characters and not
  // parsed objects.
  std::string tree = write_json(encode_json(v));
  // Replies are written straight into their text, without the Json value: the same text.
  std::string direct;
  // The target starts empty, so its whole content comes from this one call and can be compared
  // with the tree's text as it stands.
  write_encoded<T>(direct, v);
  EXPECT_EQ(direct, tree);
  return tree;
}

// One row of a golden table: a label for the failure message, the encoded text and the exact text
// expected.
struct Golden {
  std::string_view name;
  // Owned, because wire returns its text by value. The two neighbouring members are only views.
  std::string got;
  // A view, so the text behind it must outlive the comparison. Literals and named locals such as
  // fact_json do. Rows that join strings with + leave a temporary std::string behind the view,
  // which lives only until the end of the full expression, that is, until expect_all returns.
  // Moving such a table into a named variable first would leave these views dangling.
  std::string_view want;
};

// Takes the whole table at once and compares row by row. EXPECT_EQ does not stop the test, so one
// wrong record does not hide the results of the rows after it, and the streamed name tells which
// row failed.
void expect_all(const std::vector<Golden>& cases) {
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

// JSON has no literal for NaN, so a record holding one needs a substitute. The goldens fix it as
// null. NaN is unequal even to itself, but that does no harm here because only texts are compared.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
// Infinity has no JSON literal either, and it must take the same path to null as NaN.
const double kInf = std::numeric_limits<double>::infinity();

// Covers records with nullable fields, enums written as lowercase words, records that extend a
// base record, and facts nested in a finding. The records are mostly filled by position, so
// inserting or reordering a member in one of these structs shifts the values after it and must be
// matched here.
TEST(RecordEncode, Documents) {
  Document doc{"d1",         "Ligne\nESC\x1b / été \"q\" \\",
               "{}",         std::nullopt,
               std::nullopt, std::nullopt,
               -3600000,     0,
               std::nullopt, std::nullopt};
  // Fills each optional, so that no null can hide a wrong key. The two fields that hold JSON text
  // must come out as quoted strings with their inner quotes escaped, not as nested objects, and
  // the mixed case of the colour must be kept.
  Document full{"d2", "T", "{\"a\":1}", "txt", 3, "#A0b1C2", 1, 2, 3, "{\"header\":\"h\"}"};
  // Has a colour number but no hex value, so the two colour keys are shown to be independent:
  // color_id gives 8 while color_hex gives null.
  Entity ent{"e1", std::nullopt, EntityType::Audience, "Lou", std::nullopt, std::nullopt, 8, std::nullopt, 5,
             6,    std::nullopt};
  // Used three times: alone, and as both sides of the finding below. Value text and value
  // reference are both set, so neither key suppresses the other.
  EntityFact fact{"f1",        "e1", FactKind::Possession, std::nullopt,       "v", "e2",
                  "t1",        true, std::nullopt,         FactOrigin::Mindro, 1,   2,
                  std::nullopt};
  MentionWithEntity mwe;
  // MentionWithEntity extends Mention, so the cast picks out the base part and fills it in one
  // assignment; the added fields are set by name afterwards. entity_color_id is left untouched and
  // must appear as null.
  static_cast<Mention&>(mwe) = Mention{"m1", "d1", "e1", 0, 4, std::nullopt, 9};
  mwe.entity_name = "Lou";
  mwe.entity_type = "character";
  MentionWithDocument mwd;
  // Unlike the first mention, this one has a snippet and a non-zero start, so both the null and
  // the filled form of text_snippet are covered.
  static_cast<Mention&>(mwd) = Mention{"m2", "d1", "e1", 5, 7, "ab", 9};
  mwd.document_title = "Doc";
  // Label and mention are each set on one side only, the label on a and the mention on b. An
  // encoder that swapped the sides, or copied one to the other, would put the null in the wrong
  // place.
  ContradictionFinding finding{ContradictionKind::Order,          fact, fact, "Avant", std::nullopt, std::nullopt, "m9",
                               "scribo.bible.contradiction.order"};
  // Kept as a named string because it serves both as the golden for a fact alone and as a building
  // block below: a nested fact must have exactly the text of a standalone one.
  const std::string fact_json =
      R"({"id":"f1","entity_id":"e1","fact_kind":"possession","attribute_key":null,"value_text":"v","value_ref_id":"e2","narrative_time_id":"t1","is_transition":true,"source_mention_id":null,"origin":"mindro","created_at":1,"updated_at":2,"deleted_at":null})";
  // Built around fact_json, so a change to the keys of a fact is made in one place and reaches
  // this text too.
  const std::string finding_json =
      R"({"kind":"order","fact_a":)" + fact_json + R"(,"fact_b":)" + fact_json +
      R"(,"narrative_label_a":"Avant","narrative_label_b":null,"mention_id_a":null,"mention_id_b":"m9","message_key":"scribo.bible.contradiction.order"})";
  // The flat records are followed by bare lists: a vector of enums becomes an array of strings,
  // and an empty vector becomes [] and not null. The story order of -2 checks that a plain
  // negative integer, not just a time, is written with its sign.
  expect_all({
      {"Document, escapes and nulls", wire(doc),
       "{\"id\":\"d1\",\"title\":\"Ligne\\nESC\\u001b / été \\\"q\\\" \\\\\",\"content_json\":\"{}\","
       "\"content_text\":null,\"color_id\":null,\"color_hex\":null,\"created_at\":-3600000,\"updated_at\":0,"
       "\"deleted_at\":null,\"page_properties\":null}"},
      {"Document, every field", wire(full),
       R"({"id":"d2","title":"T","content_json":"{\"a\":1}","content_text":"txt","color_id":3,"color_hex":"#A0b1C2","created_at":1,"updated_at":2,"deleted_at":3,"page_properties":"{\"header\":\"h\"}"})"},
      {"DocumentSnapshot", wire(DocumentSnapshot{"s1", "d1", "T", "{}", std::nullopt, "v1", 7, "variant"}),
       R"({"id":"s1","document_id":"d1","title":"T","content_json":"{}","content_text":null,"label":"v1","snapshot_at":7,"kind":"variant"})"},
      {"DocumentSnapshotSummary", wire(DocumentSnapshotSummary{"d1", 3, 1, 0, std::nullopt, 9}),
       R"({"document_id":"d1","versions":3,"milestones":1,"variants":0,"last_milestone":null,"last_at":9})"},
      {"Entity", wire(ent),
       R"({"id":"e1","document_id":null,"type":"audience","name":"Lou","description":null,"properties_json":null,"color_id":8,"color_hex":null,"created_at":5,"updated_at":6,"deleted_at":null})"},
      {"Mention", wire(Mention{"m1", "d1", "e1", 0, 4, std::nullopt, 9}),
       R"({"id":"m1","document_id":"d1","entity_id":"e1","position_from":0,"position_to":4,"text_snippet":null,"created_at":9})"},
      {"MentionWithEntity: mention keys first, one flat object", wire(mwe),
       R"({"id":"m1","document_id":"d1","entity_id":"e1","position_from":0,"position_to":4,"text_snippet":null,"created_at":9,"entity_name":"Lou","entity_type":"character","entity_color_id":null})"},
      {"MentionWithDocument", wire(mwd),
       R"({"id":"m2","document_id":"d1","entity_id":"e1","position_from":5,"position_to":7,"text_snippet":"ab","created_at":9,"document_title":"Doc"})"},
      {"EntityFact", wire(fact), fact_json},
      {"NarrativeTime", wire(NarrativeTime{"t1", "d1", "Avant", -2, std::nullopt, "x", 1, 1, 4}),
       R"({"id":"t1","document_id":"d1","label":"Avant","story_order":-2,"narrative_order":null,"description":"x","created_at":1,"updated_at":1,"deleted_at":4})"},
      {"ContradictionFinding with nested facts", wire(finding), finding_json},
      {"profiles", wire(std::vector<DocumentProfile>{DocumentProfile::Romancier, DocumentProfile::Academique}),
       R"(["romancier","academique"])"},
      {"empty list", wire(std::vector<Document>{}), "[]"},
  });
}

// Covers notes, the search hits that extend them, and the small link records around them.
TEST(RecordEncode, Notes) {
  Note note{"n1", "Titre", "# md", std::nullopt, std::nullopt, std::nullopt, 10, 11, std::nullopt, false};
  NoteSearchHit hit;
  // Copies the note into the base part of the hit, so the hit's own text must begin with the very
  // keys of the plain note.
  static_cast<Note&>(hit) = note;
  hit.snippet = "\xee\x80\x80x\xee\x80\x81";
  // -1.25 is exactly representable in binary, so its shortest text is also its exact value and the
  // golden does not depend on rounding.
  hit.rank = -1.25;
  NoteSearchHit nan_hit = hit;
  nan_hit.rank = kNaN;
  // Left without its closing brace on purpose. The plain note adds just the brace, while the hits
  // add a comma, snippet and rank first, which proves that the extra keys land in the same flat
  // object after the note's own.
  const std::string note_json =
      R"({"id":"n1","title":"Titre","content_md":"# md","content_text":null,"color_id":null,"color_hex":null,"created_at":10,"updated_at":11,"deleted_at":null,"pinned":false)";
  // The two neighbours differ in via_note_id: at depth 2 it names the note passed through, at
  // depth 1 it is null but still present. NoteHead has the keys of a note without the two content
  // fields, and here carries a hex colour without a colour number, the reverse of the entity case.
  expect_all({
      {"Note without colour", wire(note), note_json + "}"},
      {"NoteSearchHit", wire(hit), note_json + ",\"snippet\":\"\xee\x80\x80x\xee\x80\x81\",\"rank\":-1.25}"},
      {"NoteSearchHit, NaN rank", wire(nan_hit),
       note_json + ",\"snippet\":\"\xee\x80\x80x\xee\x80\x81\",\"rank\":null}"},
      {"NoteTag", wire(NoteTag{"t", "n1", "idée", 1}), R"({"id":"t","note_id":"n1","tag":"idée","created_at":1})"},
      {"NoteAlias", wire(NoteAlias{"a", "n1", "alias", -1}),
       R"({"id":"a","note_id":"n1","alias":"alias","created_at":-1})"},
      {"NoteBridge", wire(NoteBridge{"b", "n1", "celva_cell", "s:1:2", std::nullopt, 3}),
       R"({"id":"b","note_id":"n1","artefact_kind":"celva_cell","artefact_ref":"s:1:2","label":null,"created_at":3})"},
      {"BridgedNote", wire(BridgedNote{"b", "n1", "Titre", "l", 3}),
       R"({"bridge_id":"b","note_id":"n1","note_title":"Titre","label":"l","created_at":3})"},
      {"Backlink", wire(Backlink{"l", "n2", "Src", "Titre", std::nullopt, 4}),
       R"({"link_id":"l","source_note_id":"n2","source_title":"Src","target_title":"Titre","context":null,"created_at":4})"},
      {"NoteNeighbor", wire(NoteNeighbor{"n2", "Src", 2, NeighborDirection::Incoming, "n1"}),
       R"({"note_id":"n2","title":"Src","depth":2,"direction":"incoming","via_note_id":"n1"})"},
      {"NoteNeighbor at one hop", wire(NoteNeighbor{"n2", "Src", 1, NeighborDirection::Outgoing, std::nullopt}),
       R"({"note_id":"n2","title":"Src","depth":1,"direction":"outgoing","via_note_id":null})"},
      {"NoteHead", wire(NoteHead{"n1", "Titre", std::nullopt, "#00aaff", 1, 2, std::nullopt, true}),
       R"({"id":"n1","title":"Titre","color_id":null,"color_hex":"#00aaff","created_at":1,"updated_at":2,"deleted_at":null,"pinned":true})"},
  });
}

// Covers user and backup records, where snake_case and camelCase replies stand side by side.
TEST(RecordEncode, Accounts) {
  UserProfile p;
  // Gives each byte its own index, so the text 00010203-0405-0607-0809-0a0b0c0d0e0f shows at once
  // whether the bytes are in order, zero-padded, in lowercase hex and split into groups of 4, 2,
  // 2, 2 and 6 bytes.
  for (int i = 0; i < 16; ++i) p.user_id[i] = static_cast<std::uint8_t>(i);
  p.display_name = "Zoé";
  p.email = "z@x.fr";
  p.created_at = 1;
  p.updated_at = 2;
  // Shared by the profile on its own and by CreateUserResult, where it must appear unchanged as a
  // nested object.
  const std::string profile_json =
      R"({"user_id":"00010203-0405-0607-0809-0a0b0c0d0e0f","display_name":"Zoé","email":"z@x.fr","created_at":1,"updated_at":2})";
  // Holds the same sixteen bytes as the profile, but its key is id where the profile says user_id,
  // and its missing email must be written as null.
  UserRecord u{p.user_id, "Zoé", std::nullopt};
  // The file size 18446744073709551615 is the largest 64-bit unsigned value. Passing it through a
  // signed integer would give -1, and through a double it would lose digits, so the encoder must
  // keep it unsigned to the end. The backup records use camelCase keys, while DbHealth and
  // LineageEntry keep snake_case.
  expect_all({
      {"UserProfile", wire(p), profile_json},
      {"CreateUserResult", wire(CreateUserResult{p, "abandon ability"}),
       R"({"profile":)" + profile_json + R"(,"recovery_phrase":"abandon ability"})"},
      {"UserRecord", wire(u), R"({"id":"00010203-0405-0607-0809-0a0b0c0d0e0f","display_name":"Zoé","email":null})"},
      {"DbHealth", wire(DbHealth{41, 41, true}), R"({"schema_version":41,"latest_schema_version":41,"ok":true})"},
      {"BackupCreated", wire(BackupCreated{"/t/a.valtrix-backup", 18446744073709551615ULL, -5}),
       R"({"path":"/t/a.valtrix-backup","fileSize":18446744073709551615,"createdAt":-5})"},
      {"AutoBackupCreated", wire(AutoBackupCreated{"p", 1, 2, 3}),
       R"({"path":"p","fileSize":1,"createdAt":2,"removed":3})"},
      {"BackupInspection", wire(BackupInspection{7, "1.0.0", 8, 1}),
       R"({"createdAt":7,"appVersion":"1.0.0","payloadSize":8,"formatVersion":1})"},
      {"LineageEntry", wire(LineageEntry{"d2", "d1", "conseil", 3}),
       R"({"document_id":"d2","origin_id":"d1","audience":"conseil","created_at":3})"},
  });
}

// Covers workbooks, sheets, cells, snapshots and templates. Here, unlike in the document records,
// some absent optionals drop their key altogether instead of writing null.
TEST(RecordEncode, Spreadsheets) {
  // The first of four records whose golden texts are reused as parts of larger ones, such as
  // OpenedSpreadsheet and SnapshotPayload.
  Spreadsheet ss{"s1", "Budget", std::nullopt, 1, 2, std::nullopt, std::nullopt};
  const std::string ss_json =
      R"({"id":"s1","name":"Budget","description":null,"created_at":1,"updated_at":2,"last_opened_at":null,"active_sheet_id":null})";
  Sheet sheet{"h1", "s1", "Feuille 1", 0, 1000, 26, std::nullopt, "#00ff00", 1, 2};
  const std::string sheet_json =
      R"({"id":"h1","spreadsheet_id":"s1","name":"Feuille 1","order_index":0,"row_count":1000,"col_count":26,"color_id":null,"color_hex":"#00ff00","created_at":1,"updated_at":2})";
  // Row 0 must be written as 0 and not be treated as unset, and the missing formatted value stays
  // in the object as null.
  Cell cell{"h1", 0, 3, "=A1", std::nullopt, "formula", 1, 2};
  const std::string cell_json =
      R"({"sheet_id":"h1","row":0,"col":3,"value":"=A1","formatted_value":null,"data_type":"formula","created_at":1,"updated_at":2})";
  CellMetadata meta{"h1",         1,        1, 2, std::nullopt, std::nullopt, "#FFFFFF", "bold", std::nullopt,
                    std::nullopt, "percent"};
  const std::string meta_json =
      R"({"sheet_id":"h1","row":1,"col":1,"color_id":2,"bg_color_id":null,"color_hex":null,"bg_color_hex":"#FFFFFF","font_weight":"bold","font_style":null,"text_align":null,"number_format":"percent"})";
  // The last three lists are optional. Two are given as explicitly typed empty vectors, because a
  // bare {} would make an empty optional. Present but empty must give [], so with {} here the keys
  // cell_metadata and sheet_settings would vanish and the golden would fail.
  SnapshotPayload payload{ss,
                          {sheet},
                          {},
                          std::vector<CellMetadata>{},
                          std::vector<SnapshotSheetSetting>{},
                          std::vector<SheetSetting>{{"zoom", "1.5"}}};
  // The counterpart with the three optional lists absent: their keys are left out, while sheets
  // and cells, which are plain vectors, still appear as [].
  SnapshotPayload old_payload{ss, {}, {}, std::nullopt, std::nullopt, std::nullopt};
  // No script and no preview are set, so neither key may appear; a sheet count of 0 and a false
  // featured flag must still be written.
  TemplateSummary summary{"facture", "Facture", "Invoice",    "d",   "e",         TemplateCategory::Business,
                          "Receipt", 0,         std::nullopt, false, std::nullopt};
  TemplateSummary with_preview = summary;
  // Starts from a copy of the summary, so the two goldens share their beginning and differ only
  // from sheet_count on.
  with_preview.sheet_count = 1;
  with_preview.python_script = "print(1)";
  // The preview holds one sheet with one cell and no other sheets. Within it the absent color_id
  // is written as null and the empty lists as [], although an absent preview is itself omitted.
  with_preview.preview = TemplatePreview{SheetTemplate{"F", std::nullopt, {{"A1", "x", "auto"}}, {}, {}}, {}};
  // Ends with a comma after icon, the last key that both template goldens have with the same
  // value.
  const std::string summary_head =
      R"({"id":"facture","name_fr":"Facture","name_en":"Invoice","description_fr":"d","description_en":"e","category":"business","icon":"Receipt",)";
  // The template golden with the script uses the raw string delimiter j because its text contains
  // )" after print(1), which would close an ordinary raw string. In that golden python_script
  // comes between sheet_count and featured. MetadataTemplate places its two hex colours after
  // number_format, whereas CellMetadata has them before font_weight, so the two key orders must
  // not be merged.
  expect_all({
      {"Spreadsheet", wire(ss), ss_json},
      {"Sheet", wire(sheet), sheet_json},
      {"Cell", wire(cell), cell_json},
      {"CellMetadata", wire(meta), meta_json},
      {"SheetSetting: value_json stays a string", wire(SheetSetting{"cols", "[1,2]"}),
       R"({"key":"cols","value_json":"[1,2]"})"},
      {"OpenedSpreadsheet", wire(OpenedSpreadsheet{ss, {sheet}}),
       R"({"spreadsheet":)" + ss_json + R"(,"sheets":[)" + sheet_json + "]}"},
      {"StructuralChangeResult", wire(StructuralChangeResult{{cell}, {meta}, sheet}),
       R"({"deleted_cells":[)" + cell_json + R"(],"deleted_metadata":[)" + meta_json + R"(],"sheet":)" + sheet_json +
           "}"},
      {"NamedRange", wire(NamedRange{"r", "s1", std::nullopt, "Total", "A1:B2", std::nullopt, 1, 2}),
       R"({"id":"r","spreadsheet_id":"s1","sheet_id":null,"name":"Total","range_ref":"A1:B2","description":null,"created_at":1,"updated_at":2})"},
      {"SpreadsheetSnapshot", wire(SpreadsheetSnapshot{"p", "s1", "Budget", "{\"a\":[]}", std::nullopt, -1, "auto"}),
       R"({"id":"p","spreadsheet_id":"s1","name":"Budget","payload_json":"{\"a\":[]}","label":null,"snapshot_at":-1,"kind":"auto"})"},
      {"SpreadsheetSnapshotSummary", wire(SpreadsheetSnapshotSummary{"s1", 2, 1, 1, "jalon", 5}),
       R"({"spreadsheet_id":"s1","versions":2,"milestones":1,"variants":1,"last_milestone":"jalon","last_at":5})"},
      {"SnapshotPayload", wire(payload),
       R"({"spreadsheet":)" + ss_json + R"(,"sheets":[)" + sheet_json +
           R"(],"cells":[],"cell_metadata":[],"sheet_settings":[],"spreadsheet_settings":[{"key":"zoom","value_json":"1.5"}]})"},
      {"SnapshotPayload without the optional lists", wire(old_payload),
       R"({"spreadsheet":)" + ss_json + R"(,"sheets":[],"cells":[]})"},
      {"TemplateSummary without script or preview", wire(summary),
       summary_head + R"("sheet_count":0,"featured":false})"},
      {"TemplateSummary with both", wire(with_preview),
       summary_head +
           R"j("sheet_count":1,"python_script":"print(1)","featured":false,"preview":{"sheet":{"name":"F","color_id":null,"cells":[{"address":"A1","value":"x","data_type":"auto"}],"metadata":[],"settings":[]},"others":[]}})j"},
      {"MetadataTemplate",
       wire(MetadataTemplate{"B2", 1, std::nullopt, "bold", std::nullopt, "center", std::nullopt, std::nullopt,
                             "#000000"}),
       R"({"address":"B2","color_id":1,"bg_color_id":null,"font_weight":"bold","font_style":null,"text_align":"center","number_format":null,"color_hex":null,"bg_color_hex":"#000000"})"},
  });
}

// Covers events, the records that wrap them, and the calendar import and export reports.
TEST(RecordEncode, Calendar) {
  // Leaves the trailing members to their defaults, and they must still be written: calendar_id,
  // organizer and dav_state as null, floating as false, attendees as []. The location holds a real
  // tab, which the raw golden shows as the two characters \t.
  Event ev{"e1",         "Réunion",   std::nullopt, "Salle\t2",   -3600000,     0, false, std::nullopt, std::nullopt,
           "FREQ=DAILY", "[1,2]",     15,           std::nullopt, std::nullopt, 1, 2,     std::nullopt, std::nullopt,
           std::nullopt, std::nullopt};
  const std::string ev_json =
      R"({"id":"e1","title":"Réunion","description":null,"location":"Salle\t2","starts_at":-3600000,"ends_at":0,"all_day":false,"color_id":null,"color_hex":null,"recurrence_rule":"FREQ=DAILY","recurrence_exceptions":"[1,2]","reminder_minutes":15,"metadata":null,"korvan_action_id":null,"created_at":1,"updated_at":2,"tzid":null,"source_uid":null,"series_id":null,"original_starts_at":null,"calendar_id":null,"floating":false,"attendees":[],"organizer":null,"dav_state":null})";
  // Changes just five fields of the copied event: the recurrence rule is cleared and becomes null,
  // and four nulls gain values. The exceptions and the reminder stay, so the encoder is not
  // allowed to drop them when the rule is absent.
  Event moved = ev;
  moved.recurrence_rule.reset();
  moved.tzid = "Europe/Paris";
  moved.source_uid = "u@x";
  moved.series_id = "s1";
  moved.original_starts_at = -7200000;
  // Occurrences and search hits nest the event under its own key, unlike note hits, which are
  // flat. In the import report the three counters not given here default to 0 and come after the
  // two lists, not beside the other counters. Its golden needs the delimiter j because (unknown)
  // is followed by a quote.
  expect_all({
      {"Event", wire(ev), ev_json},
      {"Event, a moved occurrence in its zone", wire(moved),
       R"({"id":"e1","title":"Réunion","description":null,"location":"Salle\t2","starts_at":-3600000,"ends_at":0,"all_day":false,"color_id":null,"color_hex":null,"recurrence_rule":null,"recurrence_exceptions":"[1,2]","reminder_minutes":15,"metadata":null,"korvan_action_id":null,"created_at":1,"updated_at":2,"tzid":"Europe/Paris","source_uid":"u@x","series_id":"s1","original_starts_at":-7200000,"calendar_id":null,"floating":false,"attendees":[],"organizer":null,"dav_state":null})"},
      {"EventOccurrence", wire(EventOccurrence{ev, -3600000, 0, true, "e1@-3600000"}),
       R"({"event":)" + ev_json +
           R"(,"occurrence_starts_at":-3600000,"occurrence_ends_at":0,"is_recurring":true,"occurrence_id":"e1@-3600000"})"},
      {"EventSearchHit", wire(EventSearchHit{ev, -0.5}), R"({"event":)" + ev_json + R"(,"rank":-0.5})"},
      {"EventSearchHit, infinite rank", wire(EventSearchHit{ev, kInf}), R"({"event":)" + ev_json + R"(,"rank":null})"},
      {"EventColor", wire(EventColor{1, "rouge", "#a", "#b", "#c"}),
       R"({"id":1,"name":"rouge","hex_clair":"#a","hex_sombre":"#b","hex_nuit":"#c"})"},
      {"IcalImportReport",
       wire(IcalImportReport{1, 1, 1, {{"u1", "(unknown)", "x"}}, {{std::nullopt, "s", "Invalid input: y"}}}),
       R"j({"count_imported":1,"count_conflicts":1,"count_errors":1,"conflicts":[{"uid":"u1","existing_title":"(unknown)","incoming_title":"x"}],"errors":[{"uid":null,"summary":"s","message":"Invalid input: y"}],"count_updated":0,"count_tasks_imported":0,"count_tasks_updated":0})j"},
      {"IcalExportReport", wire(IcalExportReport{2, 300, "/t/a.ics"}),
       R"({"count_exported":2,"file_size_bytes":300,"file_path":"/t/a.ics"})"},
      {"ReminderFired", wire(ReminderFired{"e1", 5, "T", 10}),
       R"({"event_id":"e1","occurrence_starts_at":5,"title":"T","reminder_minutes":10})"},
  });
}

// Covers tasks, their pages and sources, project data and the counters.
TEST(RecordEncode, Tasks) {
  // Gives twelve values; the recurrence rule, time zone and reminder that follow are left to their
  // defaults and must appear as null. The enums must come out as in_progress and critical, the
  // first with its underscore.
  Action a{"a1",
           "0123456789abcdef0123456789abcdef",
           std::nullopt,
           "Faire",
           std::nullopt,
           ActionStatus::InProgress,
           ActionPriority::Critical,
           std::nullopt,
           2,
           -1,
           0,
           std::nullopt};
  const std::string a_json =
      R"({"id":"a1","tenant_id":"0123456789abcdef0123456789abcdef","parent_id":null,"title":"Faire","description":null,"status":"in_progress","priority":"critical","due_date":null,"depth":2,"created_at":-1,"updated_at":0,"completed_at":null,"recurrence_rule":null,"tzid":null,"reminder_minutes":null})";
  // Sets three counters and leaves the rest at their defaults, so each unused status and priority
  // must still be written as 0. The two groups become nested objects, with the overall figures
  // after them.
  ActionStats stats;
  stats.by_status.done = 3;
  stats.by_priority.low = 1;
  stats.total = 3;
  // A default-constructed page must already be a valid reply: an empty list, a null cursor and
  // has_more false. In the count map b is inserted before a, yet a comes first because std::map
  // iterates in key order, and the entry with count 0 is kept.
  expect_all({
      {"Action", wire(a), a_json},
      {"ActionPage, last page", wire(ActionPage{{a}, std::nullopt, false}),
       R"({"actions":[)" + a_json + R"(],"next_cursor":null,"has_more":false})"},
      {"ActionPage, empty", wire(ActionPage{}), R"({"actions":[],"next_cursor":null,"has_more":false})"},
      {"ActionSource", wire(ActionSource{"a1", "scribo_document", "d1", "Doc", "valtrix://d1", std::nullopt, true, 4}),
       R"({"action_id":"a1","source_type":"scribo_document","source_id":"d1","source_label":"Doc","source_deep_link":"valtrix://d1","source_removed_at":null,"is_primary":true,"created_at":4})"},
      {"ProjectMetadata", wire(ProjectMetadata{"a1", std::nullopt, 1, std::nullopt, std::nullopt}),
       R"({"action_id":"a1","owner_user_id":null,"project_start_date":1,"project_end_date":null,"archived_at":null})"},
      {"ActionStats", wire(stats),
       R"({"by_status":{"todo":0,"in_progress":0,"waiting":0,"done":3,"cancelled":0},"by_priority":{"critical":0,"high":0,"medium":0,"low":1},"overdue":0,"due_this_week":0,"orphan_count":0,"total":3})"},
      {"count map", wire(std::map<std::string, std::uint64_t>{{"b", 0}, {"a", 2}}), R"({"a":2,"b":0})"},
  });
}

// Covers folder listings, colours, search results and scopes. Windows paths appear with one real
// backslash in the record and two in the reply, since JSON escapes it.
TEST(RecordEncode, Files) {
  // An absent size is null for a folder entry, but a search item for a folder has size 0 and an
  // empty state, and both are written as such. A list of optional colours keeps null in place, so
  // positions still match. The highlighted name splits its literal before Docs because D is a hex
  // digit and would otherwise be read as part of \x80. SearchScope for all disks drops the value
  // key instead of writing null.
  expect_all({
      {"FolderEntry, folder", wire(FolderEntry{"Docs", "C:\\Docs", EntryKind::Folder, std::nullopt, -7, std::nullopt}),
       R"({"name":"Docs","canonical_path":"C:\\Docs","kind":"folder","size":null,"mtime":-7,"ext":null})"},
      {"FolderEntry, file", wire(FolderEntry{"a.pdf", "/a.pdf", EntryKind::File, 18446744073709551615ULL, 1, "pdf"}),
       R"({"name":"a.pdf","canonical_path":"/a.pdf","kind":"file","size":18446744073709551615,"mtime":1,"ext":"pdf"})"},
      {"ScanResult at a root", wire(ScanResult{"C:\\", std::nullopt, {}}),
       R"({"canonical_path":"C:\\","parent":null,"items":[]})"},
      {"DiskInfo", wire(DiskInfo{"Disque", "C:\\", "internal"}),
       R"({"label":"Disque","root_path":"C:\\","kind":"internal"})"},
      {"FolderColor", wire(FolderColor{2, "orange", "#1", "#2", "#3"}),
       R"({"id":2,"name":"orange","hex_clair":"#1","hex_sombre":"#2","hex_nuit":"#3"})"},
      {"resolved colours",
       wire(std::vector<std::optional<FolderColor>>{std::nullopt, FolderColor{1, "r", "a", "b", "c"}}),
       R"([null,{"id":1,"name":"r","hex_clair":"a","hex_sombre":"b","hex_nuit":"c"}])"},
      {"DescendantCounts", wire(DescendantCounts{3, 1, 2}), R"({"total":3,"with_color":1,"without_color":2})"},
      {"ApplyColorResult", wire(ApplyColorResult{2, 1}), R"({"applied":2,"skipped":1})"},
      {"SearchItem, folder with NaN rank",
       wire(SearchItem{"f", EntryKind::Folder, "Docs", "C:\\Docs", "C:", 0, std::nullopt, 0, std::nullopt, "",
                       "\xee\x80\x80"
                       "Docs\xee\x80\x81",
                       kNaN, MatchedField::Name, std::nullopt}),
       R"({"id":"f","item_type":"folder","name":"Docs","canonical_path":"C:\\Docs","parent_path":"C:","size":0,"ext":null,"mtime":0,"category":null,"state":"","name_highlighted":")"
       "\xee\x80\x80"
       R"(Docs)"
       "\xee\x80\x81"
       R"(","rank":null,"matched":"name","snippet":null})"},
      {"FlatViewResult",
       wire(FlatViewResult{{FlatViewRow{"i", "a.mp3", "/m/a.mp3", "/m", 5, "mp3", 9, FileCategory::Audio, "active"}},
                           {}}),
       R"({"recently_modified":[{"id":"i","name":"a.mp3","canonical_path":"/m/a.mp3","parent_path":"/m","size":5,"ext":"mp3","mtime":9,"category":"audio","state":"active"}],"filtered_files":[]})"},
      {"ExcludedPatterns", wire(ExcludedPatterns{{"node_modules"}, {"tmp"}}),
       R"({"dir_segments":["node_modules"],"file_extensions":["tmp"]})"},
      {"SavedSignature, camelCase", wire(SavedSignature{"s", "Moi", "data:image/png;base64,AA==", 2.5, 3}),
       R"({"id":"s","name":"Moi","dataUrl":"data:image/png;base64,AA==","ratio":2.5,"createdAt":3})"},
      {"SearchScope disk", wire(SearchScope{SearchScope::Kind::Disk, "D:"}), R"({"kind":"disk","value":"D:"})"},
      {"SearchScope all", wire(SearchScope{}), R"({"kind":"all_disks"})"},
  });
}

// Gathers the remaining records: decks, dashboards, assistant replies, mail accounts and storage
// information.
TEST(RecordEncode, DecksDashboardsAssistantMailStorage) {
  // Mixes integer, string, null, fraction, boolean and object cells, because query rows have no
  // fixed type. Cells stay Json values when the tree is turned into vectors, so 1 must remain 1
  // and not become 1.0.
  Json rows = Json::array({Json::array({1, "a", nullptr}), Json::array({1.5, true, Json::object()})});
  BiQueryResult qr{{{"n", "INTEGER"}}, rows.get<std::vector<std::vector<Json>>>(), 2, true, 12};
  // The arguments are an empty object and must be written as {}, not null.
  McpToolCall call{7, "insert", Json::object()};
  // StorageConfigFile is the one row that skips wire: it checks the indented form, with two spaces
  // and no final newline, so the direct writer is not compared for it. The mail account takes its
  // last three keys from defaults, and its golden has no password key. The uid 4294967295 is the
  // largest 32-bit unsigned value and must not turn negative. A CSV source drops its unused
  // fields, whereas a chat reply keeps tokens_in as null.
  expect_all({
      {"Deck", wire(Deck{"k", "Pitch", "{\"slides\":[]}", 1, 2}),
       R"({"id":"k","name":"Pitch","deck_json":"{\"slides\":[]}","created_at":1,"updated_at":2})"},
      {"DeckSummary", wire(DeckSummary{"k", "Pitch", 1, 2, 13}),
       R"({"id":"k","name":"Pitch","created_at":1,"updated_at":2,"size_bytes":13})"},
      {"DeckSnapshot", wire(DeckSnapshot{"v", "k", "Pitch", "{}", std::nullopt, 4, "manual"}),
       R"({"id":"v","deck_id":"k","name":"Pitch","deck_json":"{}","label":null,"snapshot_at":4,"kind":"manual"})"},
      {"DeckSnapshotSummary", wire(DeckSnapshotSummary{"k", 1, 1, 0, std::nullopt, 4}),
       R"({"deck_id":"k","versions":1,"milestones":1,"variants":0,"last_milestone":null,"last_at":4})"},
      {"SlideOverlay", wire(SlideOverlay{"o", "d", 3, "{}", 1, 2}),
       R"({"id":"o","document_id":"d","slide_index":3,"overlay_json":"{}","created_at":1,"updated_at":2})"},
      {"OverlaySettings", wire(OverlaySettings{"d", std::nullopt, 5}),
       R"({"document_id":"d","master_id":null,"updated_at":5})"},
      {"BiDashboard", wire(BiDashboard{"b", "Ventes", "{\"w\":[]}", 1, 2}),
       R"({"id":"b","name":"Ventes","definition_json":"{\"w\":[]}","created_at":1,"updated_at":2})"},
      {"BiQueryResult", wire(qr),
       R"({"columns":[{"name":"n","data_type":"INTEGER"}],"rows":[[1,"a",null],[1.5,true,{}]],"row_count":2,"truncated":true,"duration_ms":12})"},
      {"BiSourceDescription", wire(BiSourceDescription{"t", {}, 0, {}, std::nullopt}),
       R"({"name":"t","columns":[],"row_count":0,"preview_rows":[]})"},
      {"BiSample", wire(BiSample{"/s", "/s/ventes.csv", "/s/produits.parquet", 10, 2}),
       R"({"dir":"/s","sales_csv":"/s/ventes.csv","products_parquet":"/s/produits.parquet","sales_rows":10,"products_rows":2})"},
      {"BiSource csv", wire(BiSource{BiSource::Kind::Csv, "t", "/a.csv", {}, {}, std::nullopt}),
       R"({"kind":"csv","name":"t","path":"/a.csv"})"},
      {"MindroSettings", wire(MindroSettings{AiLevel::N1, std::nullopt, 0}),
       R"({"level":"N1","providers_json":null,"updated_at":0})"},
      {"TaskReply", wire(TaskReply{"ok", "mistral", 3}), R"({"output":"ok","model":"mistral","duration_ms":3})"},
      {"ChatReply",
       wire(ChatReply{{Json{{"type", "text"}, {"text", "hi"}}}, "end_turn", "ollama", "m", std::nullopt, 4, 9}),
       R"({"content":[{"type":"text","text":"hi"}],"stop_reason":"end_turn","provider":"ollama","model":"m","tokens_in":null,"tokens_out":4,"duration_ms":9})"},
      {"AuditRecord",
       wire(AuditRecord{"x", 1, "anthropic", "m", "chat", "error", 10, std::nullopt, std::nullopt, std::nullopt, 5,
                        "http"}),
       R"({"id":"x","created_at":1,"provider":"anthropic","model":"m","task_type":"chat","outcome":"error","request_bytes":10,"response_bytes":null,"tokens_in":null,"tokens_out":null,"duration_ms":5,"error_kind":"http"})"},
      {"McpStatus",
       wire(McpStatus{"http://127.0.0.1:5000/mcp", 5000, "ab", 3, true, std::nullopt, 47823, "« nc » (processus 7)"}),
       R"({"url":"http://127.0.0.1:5000/mcp","port":5000,"token":"ab","tools":3,"token_kept":true,)"
       R"j("token_store_error":null,"moved_from_port":47823,"port_held_by":"« nc » (processus 7)"})j"},
      {"ConversationMessage",
       wire(ConversationMessage{"m1",
                                "assistant",
                                {Json{{"type", "text"}, {"text", "vert [1]"}}},
                                {ChatSource{"note", "n1", "Le Zorblax", "Le Zorblax est vert."}},
                                "ollama",
                                "phare",
                                true,
                                7,
                                false}),
       R"({"id":"m1","role":"assistant","content":[{"type":"text","text":"vert [1]"}],"sources":[{"kind":"note",)"
       R"("id":"n1","title":"Le Zorblax","passage":"Le Zorblax est vert."}],"provider":"ollama","model":"phare",)"
       R"("stopped":true,"created_at":7,"interrupted":false})"},
      {"McpToolCall", wire(call), R"({"id":7,"tool":"insert","arguments":{}})"},
      {"PostelAccount: camelCase, no password",
       wire(PostelAccount{"p", "a@b.fr", "A", "imap.b.fr", 993, "smtp.b.fr", 465, true, ""}),
       R"({"id":"p","email":"a@b.fr","displayName":"A","imapHost":"imap.b.fr","imapPort":993,"smtpHost":"smtp.b.fr","smtpPort":465,"useTls":true,"username":"","imapSecurity":"tls","smtpSecurity":"tls","auth":"password"})"},
      {"MailSummary", wire(MailSummary{4294967295u, "A", "a@b.fr", "Objet", "", -1}),
       R"({"uid":4294967295,"fromName":"A","fromEmail":"a@b.fr","subject":"Objet","snippet":"","date":-1})"},
      {"MailBody", wire(MailBody{1, "x\r\ny"}), R"({"uid":1,"body":"x\r\ny"})"},
      {"StorageInfo", wire(StorageInfo{"/d", "/d", false, "/c/storage.json", false, true}),
       R"({"currentDataDir":"/d","defaultDataDir":"/d","isCustom":false,"configFilePath":"/c/storage.json","hasResidualsAtDefault":false,"dataDirAvailable":true})"},
      {"StorageDiagnostics", wire(StorageDiagnostics{"/d", 1, 2, 3, 6, true}),
       R"({"dataDir":"/d","dbSizeBytes":1,"dbWalSizeBytes":2,"dbShmSizeBytes":3,"dbTotalBytes":6,"authDirExists":true})"},
      {"StorageConfigFile", write_json_pretty(encode_json(StorageConfigFile{1, "/home/é"})),
       "{\n  \"version\": 1,\n  \"data_dir\": \"/home/é\"\n}"},
  });
}

}  // namespace
}  // namespace vx
