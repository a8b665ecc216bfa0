/*
 * Declares the module's plain value records and gives each a RecordSchema, which ties members to
 * their JSON names and settles which may be missing. Records carry data between JSON, the database
 * and the callers, and compare member by member through a defaulted ==. Schema order is also the
 * order of the array form, so moving a field changes which element it is read from. Some schemas
 * come from VX_RECORD_SCHEMA, others are spelled out with field, opt or omit_if_none. The
 * VX_CELVA_RECORDS list at the end names every record, and records.cpp expands it a second time.
 */
#pragma once
// Records of the spreadsheet module: spreadsheets, sheets, cells and their formats, settings,
// structural changes, named ranges, snapshots and the built-in template catalogue.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// ---- enumerations --------------------------------------------------------------------------

enum class StructuralAxis { Row, Col };
// The texts stand in the order of the enumerators: Row is 0 and texts[0] is "row". A new or moved
// enumerator needs its text at the same index, and the array size has to grow with it.
template <>
struct EnumTexts<StructuralAxis> {
  static constexpr std::array<std::string_view, 2> texts{"row", "col"};
};

enum class StructuralMode { Insert, Delete };
// Insert is 0 and Delete is 1, as in the array; changing the order on one side alone would pair
// each mode with the other's text.
template <>
struct EnumTexts<StructuralMode> {
  static constexpr std::array<std::string_view, 2> texts{"insert", "delete"};
};

enum class TemplateCategory { Finance, Productivity, Business, Study, Science, Personal };
// Six enumerators and six texts, paired by position: Study is 3 and so is "study". An array
// declared longer than its list still compiles and ends in empty texts, so the size must follow
// the enumerators.
template <>
struct EnumTexts<TemplateCategory> {
  static constexpr std::array<std::string_view, 6> texts{"finance", "productivity", "business",
                                                         "study",   "science",      "personal"};
};

// ---- stored records ------------------------------------------------------------------------

struct Spreadsheet {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  // In epoch milliseconds: set_cells_batch stamps now_epoch_ms() here after writing at least one
  // value to one of the spreadsheet's sheets.
  std::int64_t updated_at = 0;
  // Absent is not the same as 0, which would read as a real moment at the start of the epoch.
  std::optional<std::int64_t> last_opened_at;
  std::optional<std::string> active_sheet_id;
  friend bool operator==(const Spreadsheet&, const Spreadsheet&) = default;
};
VX_RECORD_SCHEMA(Spreadsheet, id, name, description, created_at, updated_at, last_opened_at, active_sheet_id);

struct Sheet {
  std::string id;
  std::string spreadsheet_id;
  std::string name;
  // OpenedSpreadsheet lists its sheets by this index, not by name or by time of creation.
  std::int64_t order_index = 0;
  // Positions count from 0, so the initial size of 1000 by 26 covers rows 0 to 999 and columns 0
  // to 25, which are A to Z.
  std::int64_t row_count = 1000;
  std::int64_t col_count = 26;
  // The colour id and the hex text are separate optionals: the type allows either one, both or
  // neither, so code that reads one must not assume the other.
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const Sheet&, const Sheet&) = default;
};
VX_RECORD_SCHEMA(Sheet, id, spreadsheet_id, name, order_index, row_count, col_count, color_id, color_hex, created_at,
                 updated_at);

struct Cell {
  std::string sheet_id;
  // Callers see grid positions in row and col. A record fresh from the database holds storage keys
  // here, and the readers in cells.cpp replace them with positions before handing it on; the two
  // agree only while the sheet's layout is the identity.
  std::int64_t row = 0;
  std::int64_t col = 0;
  std::optional<std::string> value;
  // The cell upsert in cells.cpp does not take this from its input: a new row gets NULL and an
  // existing row keeps what it has.
  std::optional<std::string> formatted_value;
  // A free string as far as the type goes; set_cell and set_cells_batch pass theirs through
  // validate_cell_data_type before storing it.
  std::string data_type = "text";
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // The times take part in the comparison, so two cells with the same content but different
  // updated_at are unequal.
  friend bool operator==(const Cell&, const Cell&) = default;
};
VX_RECORD_SCHEMA(Cell, sheet_id, row, col, value, formatted_value, data_type, created_at, updated_at);

// The eight fields after col are the formatting; all eight absent means no formatting. In the
// array form all eleven elements must stand (null for an absent formatting field).
struct CellMetadata {
  std::string sheet_id;
  std::int64_t row = 0;
  std::int64_t col = 0;
  // From here to number_format the record is written as a whole: set_cell_metadata replaces all
  // eight columns, so a field left absent clears the stored one rather than keeping it. To make a
  // right-aligned cell bold, send both font_weight and text_align.
  std::optional<std::int64_t> color_id;
  std::optional<std::int64_t> bg_color_id;
  std::optional<std::string> color_hex;
  std::optional<std::string> bg_color_hex;
  std::optional<std::string> font_weight;
  std::optional<std::string> font_style;
  std::optional<std::string> text_align;
  std::optional<std::string> number_format;
  friend bool operator==(const CellMetadata&, const CellMetadata&) = default;
};
VX_RECORD_SCHEMA(CellMetadata, sheet_id, row, col, color_id, bg_color_id, color_hex, bg_color_hex, font_weight,
                 font_style, text_align, number_format);

// One setting of a sheet or of a spreadsheet; value_json is JSON text carried as a string.
struct SheetSetting {
  std::string key;
  // The text is itself JSON: a true setting is carried as the four characters true, while a text
  // setting such as dark keeps its own quotes inside the string. Taking the string for the value
  // itself would lose that difference.
  std::string value_json;
  friend bool operator==(const SheetSetting&, const SheetSetting&) = default;
};
VX_RECORD_SCHEMA(SheetSetting, key, value_json);

// SnapshotPayload keeps the settings of all its sheets in one flat list, so each entry has to name
// its sheet. SheetSetting has no such member because the list it stands in already belongs to one
// owner.
struct SnapshotSheetSetting {
  std::string sheet_id;
  std::string key;
  std::string value_json;
  friend bool operator==(const SnapshotSheetSetting&, const SnapshotSheetSetting&) = default;
};
VX_RECORD_SCHEMA(SnapshotSheetSetting, sheet_id, key, value_json);

// The answer of opening a spreadsheet: the record and its sheets by order index.
struct OpenedSpreadsheet {
  Spreadsheet spreadsheet;
  std::vector<Sheet> sheets;
  friend bool operator==(const OpenedSpreadsheet&, const OpenedSpreadsheet&) = default;
};
VX_RECORD_SCHEMA(OpenedSpreadsheet, spreadsheet, sheets);

// ---- cell arguments ------------------------------------------------------------------------

// value absent (or blank once trimmed) clears the cell; data_type defaults to "text" but, being a
// plain text, refuses null.
struct CellInput {
  std::int64_t row = 0;
  std::int64_t col = 0;
  std::optional<std::string> value;
  std::string data_type = "text";
  friend bool operator==(const CellInput&, const CellInput&) = default;
};
// opt lets value and data_type be missing; a missing data_type leaves the member at its
// initialiser, "text". Changing that initialiser would therefore change what a short input stores.
template <>
struct RecordSchema<CellInput> {
  static constexpr std::string_view name = "CellInput";
  static constexpr auto fields =
      std::make_tuple(field("row", &CellInput::row), field("col", &CellInput::col), opt("value", &CellInput::value),
                      opt("data_type", &CellInput::data_type));
};

// Half-open rectangle: row_from <= row < row_to, col_from <= col < col_to.
struct CellRange {
  std::int64_t row_from = 0;
  std::int64_t row_to = 0;
  std::int64_t col_from = 0;
  std::int64_t col_to = 0;
  friend bool operator==(const CellRange&, const CellRange&) = default;
};
VX_RECORD_SCHEMA(CellRange, row_from, row_to, col_from, col_to);

// ---- spreadsheet arguments -----------------------------------------------------------------

struct SpreadsheetInput {
  std::string name;
  std::optional<std::string> description;
  friend bool operator==(const SpreadsheetInput&, const SpreadsheetInput&) = default;
};
template <>
struct RecordSchema<SpreadsheetInput> {
  static constexpr std::string_view name = "SpreadsheetInput";
  static constexpr auto fields =
      std::make_tuple(field("name", &SpreadsheetInput::name), opt("description", &SpreadsheetInput::description));
};

// A stored name cannot be absent, so an optional is enough: absent means the patch does not touch
// it. The stored description can be absent, and a plain optional could not tell an untouched
// description from a cleared one, hence the different type.
struct SpreadsheetPatch {
  std::optional<std::string> name;
  Patch<std::string> description;
  friend bool operator==(const SpreadsheetPatch&, const SpreadsheetPatch&) = default;
};
// description is listed with field and not opt, unlike name: the two members have different types
// and their missing forms are not handled by the same helper. Keep the pairing when adding a patch
// member.
template <>
struct RecordSchema<SpreadsheetPatch> {
  static constexpr std::string_view name = "SpreadsheetPatch";
  static constexpr auto fields =
      std::make_tuple(opt("name", &SpreadsheetPatch::name), field("description", &SpreadsheetPatch::description));
};

// ---- structural changes --------------------------------------------------------------------

// data_type absent keeps the stored type (or gives "text" to a new cell).
struct StructuralCellWrite {
  std::string sheet_id;
  std::int64_t row = 0;
  std::int64_t col = 0;
  std::optional<std::string> value;
  std::optional<std::string> data_type;
  friend bool operator==(const StructuralCellWrite&, const StructuralCellWrite&) = default;
};
template <>
struct RecordSchema<StructuralCellWrite> {
  static constexpr std::string_view name = "StructuralCellWrite";
  static constexpr auto fields =
      std::make_tuple(field("sheet_id", &StructuralCellWrite::sheet_id), field("row", &StructuralCellWrite::row),
                      field("col", &StructuralCellWrite::col), opt("value", &StructuralCellWrite::value),
                      opt("data_type", &StructuralCellWrite::data_type));
};

// One sheet setting written with an edit; value_json absent removes the key.
struct SettingWrite {
  std::string sheet_id;
  std::string key;
  std::optional<std::string> value_json;
  friend bool operator==(const SettingWrite&, const SettingWrite&) = default;
};
template <>
struct RecordSchema<SettingWrite> {
  static constexpr std::string_view name = "SettingWrite";
  static constexpr auto fields =
      std::make_tuple(field("sheet_id", &SettingWrite::sheet_id), field("key", &SettingWrite::key),
                      opt("value_json", &SettingWrite::value_json));
};

// A named range's reference rewritten with an edit: a rectangle as the named-range check takes
// it, or "#REF!" once all of it was deleted.
struct NamedRangeWrite {
  std::string id;
  std::string range_ref;
  friend bool operator==(const NamedRangeWrite&, const NamedRangeWrite&) = default;
};
VX_RECORD_SCHEMA(NamedRangeWrite, id, range_ref);

// A sheet's grid size set back with an edit (an undone change restores it).
struct DimensionWrite {
  std::string sheet_id;
  std::int64_t row_count = 0;
  std::int64_t col_count = 0;
  friend bool operator==(const DimensionWrite&, const DimensionWrite&) = default;
};
VX_RECORD_SCHEMA(DimensionWrite, sheet_id, row_count, col_count);

// The rewrites that go with a structural change are written in its transaction; the setting,
// named-range and dimension writes may be left out.
struct StructuralChangeInput {
  std::string sheet_id;
  StructuralAxis axis = StructuralAxis::Row;
  StructuralMode mode = StructuralMode::Insert;
  std::int64_t index = 0;
  std::int64_t count = 0;
  std::vector<StructuralCellWrite> cell_writes;
  std::vector<CellMetadata> metadata_writes;
  std::vector<SettingWrite> setting_writes;
  std::vector<NamedRangeWrite> named_range_writes;
  std::vector<DimensionWrite> dimension_writes;
  friend bool operator==(const StructuralChangeInput&, const StructuralChangeInput&) = default;
};
// The first five members use field and the lists use opt, so a list left out stays at its
// initialiser and is simply empty. The initialisers of axis, mode, index and count matter only to
// code that builds the record in C++.
template <>
struct RecordSchema<StructuralChangeInput> {
  static constexpr std::string_view name = "StructuralChangeInput";
  static constexpr auto fields = std::make_tuple(
      field("sheet_id", &StructuralChangeInput::sheet_id), field("axis", &StructuralChangeInput::axis),
      field("mode", &StructuralChangeInput::mode), field("index", &StructuralChangeInput::index),
      field("count", &StructuralChangeInput::count), opt("cell_writes", &StructuralChangeInput::cell_writes),
      opt("metadata_writes", &StructuralChangeInput::metadata_writes),
      opt("setting_writes", &StructuralChangeInput::setting_writes),
      opt("named_range_writes", &StructuralChangeInput::named_range_writes),
      opt("dimension_writes", &StructuralChangeInput::dimension_writes));
};

// Writes of several kinds to the sheets of one spreadsheet, in one transaction: what a paste, a
// sort, a filter, an import or an undone step writes at once.
struct SpreadsheetEdit {
  std::string spreadsheet_id;
  std::vector<StructuralCellWrite> cell_writes;
  std::vector<CellMetadata> metadata_writes;
  std::vector<SettingWrite> setting_writes;
  std::vector<NamedRangeWrite> named_range_writes;
  std::vector<DimensionWrite> dimension_writes;
  friend bool operator==(const SpreadsheetEdit&, const SpreadsheetEdit&) = default;
};
// Only spreadsheet_id uses field. An edit that gives nothing else decodes to five empty lists.
template <>
struct RecordSchema<SpreadsheetEdit> {
  static constexpr std::string_view name = "SpreadsheetEdit";
  static constexpr auto fields = std::make_tuple(field("spreadsheet_id", &SpreadsheetEdit::spreadsheet_id),
                                                 opt("cell_writes", &SpreadsheetEdit::cell_writes),
                                                 opt("metadata_writes", &SpreadsheetEdit::metadata_writes),
                                                 opt("setting_writes", &SpreadsheetEdit::setting_writes),
                                                 opt("named_range_writes", &SpreadsheetEdit::named_range_writes),
                                                 opt("dimension_writes", &SpreadsheetEdit::dimension_writes));
};

// The removed cells come back as whole records, not as positions. A Cell holds the sheet, row,
// column, value and type that a StructuralCellWrite takes, so a caller can build the writes that
// put the content back; deleted_metadata already has the type of metadata_writes.
struct StructuralChangeResult {
  std::vector<Cell> deleted_cells;
  std::vector<CellMetadata> deleted_metadata;
  Sheet sheet;
  friend bool operator==(const StructuralChangeResult&, const StructuralChangeResult&) = default;
};
VX_RECORD_SCHEMA(StructuralChangeResult, deleted_cells, deleted_metadata, sheet);

// ---- named ranges --------------------------------------------------------------------------

struct NamedRange {
  std::string id;
  std::string spreadsheet_id;
  // The reference text has no sheet prefix, so this member is the only place in the record where a
  // sheet can be named. It may be absent, and readers must handle a range without one.
  std::optional<std::string> sheet_id;
  std::string name;
  std::string range_ref;
  std::optional<std::string> description;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const NamedRange&, const NamedRange&) = default;
};
VX_RECORD_SCHEMA(NamedRange, id, spreadsheet_id, sheet_id, name, range_ref, description, created_at, updated_at);

// sheet_id stands before required fields: in the array form it must be given (null allowed) as
// soon as a later element is, and a short array skips it before failing on name.
struct NamedRangeInput {
  std::string spreadsheet_id;
  std::optional<std::string> sheet_id;
  std::string name;
  std::string range_ref;
  std::optional<std::string> description;
  friend bool operator==(const NamedRangeInput&, const NamedRangeInput&) = default;
};
// In the array form, ["s1", null, "total", "A1:B2"] gives an absent sheet_id and, because the last
// element is missing, an absent description. Dropping the null would move "total" into sheet_id
// and shift the rest.
template <>
struct RecordSchema<NamedRangeInput> {
  static constexpr std::string_view name = "NamedRangeInput";
  static constexpr auto fields = std::make_tuple(
      field("spreadsheet_id", &NamedRangeInput::spreadsheet_id), opt("sheet_id", &NamedRangeInput::sheet_id),
      field("name", &NamedRangeInput::name), field("range_ref", &NamedRangeInput::range_ref),
      opt("description", &NamedRangeInput::description));
};

// There is no sheet_id or spreadsheet_id, so a patch cannot move a range to another sheet or
// owner. As in SpreadsheetPatch, only the description, which may be absent in the stored record,
// needs more than an optional.
struct NamedRangePatch {
  std::optional<std::string> name;
  std::optional<std::string> range_ref;
  Patch<std::string> description;
  friend bool operator==(const NamedRangePatch&, const NamedRangePatch&) = default;
};
template <>
struct RecordSchema<NamedRangePatch> {
  static constexpr std::string_view name = "NamedRangePatch";
  static constexpr auto fields =
      std::make_tuple(opt("name", &NamedRangePatch::name), opt("range_ref", &NamedRangePatch::range_ref),
                      field("description", &NamedRangePatch::description));
};

// ---- snapshots -----------------------------------------------------------------------------

// payload_json is the payload text carried as a JSON string; kind "manual", "auto" or "variant".
struct SpreadsheetSnapshot {
  std::string id;
  std::string spreadsheet_id;
  std::string name;
  std::string payload_json;
  std::optional<std::string> label;
  std::int64_t snapshot_at = 0;
  std::string kind;
  friend bool operator==(const SpreadsheetSnapshot&, const SpreadsheetSnapshot&) = default;
};
VX_RECORD_SCHEMA(SpreadsheetSnapshot, id, spreadsheet_id, name, payload_json, label, snapshot_at, kind);

// The kind is optional here but not in SpreadsheetSnapshot, so one has to be settled before the
// record is made. It is plain text rather than an enumeration, so the type does not limit it to
// the three known words.
struct SpreadsheetSnapshotInput {
  std::string spreadsheet_id;
  std::optional<std::string> label;
  std::optional<std::string> kind;
  friend bool operator==(const SpreadsheetSnapshotInput&, const SpreadsheetSnapshotInput&) = default;
};
template <>
struct RecordSchema<SpreadsheetSnapshotInput> {
  static constexpr std::string_view name = "SpreadsheetSnapshotInput";
  static constexpr auto fields =
      std::make_tuple(field("spreadsheet_id", &SpreadsheetSnapshotInput::spreadsheet_id),
                      opt("label", &SpreadsheetSnapshotInput::label), opt("kind", &SpreadsheetSnapshotInput::kind));
};

// Holds counts and last values but no payload text, so its size does not grow with the snapshots
// it sums up. last_milestone may be absent, so a reader cannot rely on it even when versions is
// above zero.
struct SpreadsheetSnapshotSummary {
  std::string spreadsheet_id;
  std::int64_t versions = 0;
  std::int64_t milestones = 0;
  std::int64_t variants = 0;
  std::optional<std::string> last_milestone;
  std::int64_t last_at = 0;
  friend bool operator==(const SpreadsheetSnapshotSummary&, const SpreadsheetSnapshotSummary&) = default;
};
VX_RECORD_SCHEMA(SpreadsheetSnapshotSummary, spreadsheet_id, versions, milestones, variants, last_milestone, last_at);

// The saved content of a spreadsheet. The three trailing lists are optional members: a payload
// written by an older build may lack them (or hold null), which means it carries no formatting
// or settings; the builder always has them, possibly empty, and then writes them.
struct SnapshotPayload {
  Spreadsheet spreadsheet;
  std::vector<Sheet> sheets;
  std::vector<Cell> cells;
  std::optional<std::vector<CellMetadata>> cell_metadata;
  std::optional<std::vector<SnapshotSheetSetting>> sheet_settings;
  std::optional<std::vector<SheetSetting>> spreadsheet_settings;
  friend bool operator==(const SnapshotPayload&, const SnapshotPayload&) = default;
};
// omit_if_none leaves an absent list out of the text, where an empty one is written as []. The
// required members come first, so the array form can stop after three elements; a new required
// member behind the optional ones would end that.
template <>
struct RecordSchema<SnapshotPayload> {
  static constexpr std::string_view name = "SnapshotPayload";
  static constexpr auto fields = std::make_tuple(
      field("spreadsheet", &SnapshotPayload::spreadsheet), field("sheets", &SnapshotPayload::sheets),
      field("cells", &SnapshotPayload::cells), omit_if_none("cell_metadata", &SnapshotPayload::cell_metadata),
      omit_if_none("sheet_settings", &SnapshotPayload::sheet_settings),
      omit_if_none("spreadsheet_settings", &SnapshotPayload::spreadsheet_settings));
};

// ---- template catalogue --------------------------------------------------------------------

// data_type may also be "auto": the creation chooses.
struct CellTemplate {
  std::string address;
  std::string value;
  std::string data_type;
  friend bool operator==(const CellTemplate&, const CellTemplate&) = default;
};
VX_RECORD_SCHEMA(CellTemplate, address, value, data_type);

// The hex colours stand last here but directly after the colour ids in CellMetadata. Arrays and
// positional initialisers of the two types are therefore not interchangeable; copy between them by
// member name.
struct MetadataTemplate {
  std::string address;
  std::optional<std::int64_t> color_id;
  std::optional<std::int64_t> bg_color_id;
  std::optional<std::string> font_weight;
  std::optional<std::string> font_style;
  std::optional<std::string> text_align;
  std::optional<std::string> number_format;
  std::optional<std::string> color_hex;
  std::optional<std::string> bg_color_hex;
  friend bool operator==(const MetadataTemplate&, const MetadataTemplate&) = default;
};
template <>
struct RecordSchema<MetadataTemplate> {
  static constexpr std::string_view name = "MetadataTemplate";
  static constexpr auto fields = std::make_tuple(
      field("address", &MetadataTemplate::address), opt("color_id", &MetadataTemplate::color_id),
      opt("bg_color_id", &MetadataTemplate::bg_color_id), opt("font_weight", &MetadataTemplate::font_weight),
      opt("font_style", &MetadataTemplate::font_style), opt("text_align", &MetadataTemplate::text_align),
      opt("number_format", &MetadataTemplate::number_format), opt("color_hex", &MetadataTemplate::color_hex),
      opt("bg_color_hex", &MetadataTemplate::bg_color_hex));
};

struct SettingTemplate {
  std::string key;
  std::string value_json;
  friend bool operator==(const SettingTemplate&, const SettingTemplate&) = default;
};
VX_RECORD_SCHEMA(SettingTemplate, key, value_json);

// color_id stands before two required members, so the array form needs a placeholder for it:
// ["Budget", null, [], []] is a sheet without a colour, cells or formats.
struct SheetTemplate {
  std::string name;
  std::optional<std::int64_t> color_id;
  std::vector<CellTemplate> cells;
  std::vector<MetadataTemplate> metadata;
  std::vector<SettingTemplate> settings;
  friend bool operator==(const SheetTemplate&, const SheetTemplate&) = default;
};
// cells and metadata have to be given even when empty, while settings may be missing and is then
// an empty list.
template <>
struct RecordSchema<SheetTemplate> {
  static constexpr std::string_view name = "SheetTemplate";
  static constexpr auto fields =
      std::make_tuple(field("name", &SheetTemplate::name), opt("color_id", &SheetTemplate::color_id),
                      field("cells", &SheetTemplate::cells), field("metadata", &SheetTemplate::metadata),
                      opt("settings", &SheetTemplate::settings));
};

// The names and descriptions come in two languages and none of the four texts is optional, so a
// definition has to bring all of them.
struct TemplateDefinition {
  std::string id;
  std::string name_fr;
  std::string name_en;
  std::string description_fr;
  std::string description_en;
  TemplateCategory category = TemplateCategory::Finance;
  std::string icon;
  std::vector<SheetTemplate> sheets;
  std::optional<std::string> python_script;
  bool featured = false;
  friend bool operator==(const TemplateDefinition&, const TemplateDefinition&) = default;
};
// python_script and featured are the two members that may be missing: the script is then absent
// and featured stays false.
template <>
struct RecordSchema<TemplateDefinition> {
  static constexpr std::string_view name = "TemplateDefinition";
  static constexpr auto fields = std::make_tuple(
      field("id", &TemplateDefinition::id), field("name_fr", &TemplateDefinition::name_fr),
      field("name_en", &TemplateDefinition::name_en), field("description_fr", &TemplateDefinition::description_fr),
      field("description_en", &TemplateDefinition::description_en), field("category", &TemplateDefinition::category),
      field("icon", &TemplateDefinition::icon), field("sheets", &TemplateDefinition::sheets),
      opt("python_script", &TemplateDefinition::python_script), opt("featured", &TemplateDefinition::featured));
};

// A further sheet of a template, as previewed: its name and cells only.
struct SheetPreview {
  std::string name;
  std::vector<CellTemplate> cells;
  friend bool operator==(const SheetPreview&, const SheetPreview&) = default;
};
VX_RECORD_SCHEMA(SheetPreview, name, cells);

// The first member is a full SheetTemplate with formats and settings; the others are cut down to
// names and cells. Code that draws a preview can therefore show formatting for that one sheet
// alone.
struct TemplatePreview {
  SheetTemplate sheet;
  std::vector<SheetPreview> others;
  friend bool operator==(const TemplatePreview&, const TemplatePreview&) = default;
};
VX_RECORD_SCHEMA(TemplatePreview, sheet, others);

// python_script and preview are left out (not null) when the template has none.
struct TemplateSummary {
  std::string id;
  std::string name_fr;
  std::string name_en;
  std::string description_fr;
  std::string description_en;
  TemplateCategory category = TemplateCategory::Finance;
  std::string icon;
  std::int64_t sheet_count = 0;
  std::optional<std::string> python_script;
  bool featured = false;
  std::optional<TemplatePreview> preview;
  friend bool operator==(const TemplateSummary&, const TemplateSummary&) = default;
};
// featured uses field here and opt in TemplateDefinition, so a summary always states it.
// sheet_count is a stored number, so whoever builds the summary must set it to match the
// definition.
template <>
struct RecordSchema<TemplateSummary> {
  static constexpr std::string_view name = "TemplateSummary";
  static constexpr auto fields = std::make_tuple(
      field("id", &TemplateSummary::id), field("name_fr", &TemplateSummary::name_fr),
      field("name_en", &TemplateSummary::name_en), field("description_fr", &TemplateSummary::description_fr),
      field("description_en", &TemplateSummary::description_en), field("category", &TemplateSummary::category),
      field("icon", &TemplateSummary::icon), field("sheet_count", &TemplateSummary::sheet_count),
      omit_if_none("python_script", &TemplateSummary::python_script), field("featured", &TemplateSummary::featured),
      omit_if_none("preview", &TemplateSummary::preview));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_CELVA_RECORDS(X) X(Spreadsheet) X(Sheet) X(Cell) X(CellMetadata) X(SheetSetting) \
   X(SnapshotSheetSetting) X(OpenedSpreadsheet) X(CellInput) X(CellRange) X(SpreadsheetInput) \
   X(SpreadsheetPatch) X(StructuralCellWrite) X(SettingWrite) X(NamedRangeWrite) X(DimensionWrite) \
   X(StructuralChangeInput) X(SpreadsheetEdit) X(StructuralChangeResult) X(NamedRange) \
   X(NamedRangeInput) X(NamedRangePatch) X(SpreadsheetSnapshot) X(SpreadsheetSnapshotInput) \
   X(SpreadsheetSnapshotSummary) X(SnapshotPayload) X(CellTemplate) X(MetadataTemplate) X(SettingTemplate) \
   X(SheetTemplate) X(TemplateDefinition) X(SheetPreview) X(TemplatePreview) X(TemplateSummary)
// clang-format on
VX_CELVA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
