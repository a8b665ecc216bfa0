// Two tenants in one database. The other tenant holds a spreadsheet of its own, and also rows that
// name this tenant's spreadsheet and sheet (a sheet, a cell, a format, settings, a named range and
// a snapshot written with its tenant id): every list and get of the spreadsheet store answers for
// this tenant exactly what it answered before those rows existed, and the other tenant's ids open
// nothing here. Run once from each side.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "celva/celva.hpp"
#include "db/uuid.hpp"
#include "format_at.hpp"
#include "support/db_fixture.hpp"

namespace vx::celva {
namespace {

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};
template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_pair : std::false_type {};
template <class A, class B>
struct is_pair<std::pair<A, B>> : std::true_type {};

// Opening a spreadsheet stamps it: the stamp is no part of what a tenant may see of another.
void strip_opened(Json& j) {
  if (j.is_object()) {
    j.erase("last_opened_at");
    for (auto& [_, v] : j.items()) strip_opened(v);
  } else if (j.is_array()) {
    for (auto& v : j) strip_opened(v);
  }
}

template <class T>
Json enc(const T& v) {
  if constexpr (is_vector<T>::value) {
    Json a = Json::array();
    for (const auto& x : v) a.push_back(enc(x));
    return a;
  } else if constexpr (is_optional<T>::value) {
    return v ? enc(*v) : Json(nullptr);
  } else if constexpr (is_pair<T>::value) {
    return Json::array({enc(v.first), enc(v.second)});
  } else if constexpr (std::is_same_v<T, std::string>) {
    // A snapshot payload is JSON text: read as a value, so that its stamps can be left out.
    auto parsed = parse_json(v);
    return parsed && parsed->is_object() ? *parsed : Json(v);
  } else {
    return encode_record(v);
  }
}

template <class R>
std::string render(const R& r) {
  Json j;
  if (!r) {
    j = Json{{"error", r.error().message}};
  } else if constexpr (std::is_void_v<typename R::value_type>) {
    j = "ok";
  } else {
    j = enc(*r);
  }
  strip_opened(j);
  return write_json(j);
}

struct Side {
  Spreadsheet book;
  Sheet sheet;
};

Side populate(TenantScopedConn& c) {
  Side s;
  s.book = create_spreadsheet(c, SpreadsheetInput{"Budget commun", std::string("même nom des deux côtés")}).value();
  s.sheet = list_sheets(c, s.book.id).value().at(0);
  EXPECT_TRUE((set_cells_batch(c, s.sheet.id, {CellInput{0, 0, "en tête", "text"}, CellInput{1, 1, "42", "number"}})));
  auto bold = format_at(s.sheet.id, 0, 0);
  bold.font_weight = "bold";
  EXPECT_TRUE((set_cell_metadata(c, bold)));
  EXPECT_TRUE((set_sheet_setting(c, s.sheet.id, "largeurs", "[120]")));
  EXPECT_TRUE((set_spreadsheet_setting(c, s.book.id, "python_script", R"x("print(1)")x")));
  EXPECT_TRUE((create_named_range(c, NamedRangeInput{s.book.id, s.sheet.id, "Plage", "A1:B2", std::nullopt})));
  EXPECT_TRUE(
      (create_spreadsheet_snapshot(c, SpreadsheetSnapshotInput{s.book.id, std::string("jalon"), std::nullopt})));
  return s;
}

// Rows of tenant `intruder` that name the victim's spreadsheet and sheet, written past the store
// (which would never write them): a statement that forgets its tenant condition finds them.
void plant(TenantScopedConn& raw, const std::string& intruder, const Side& victim) {
  const std::string sheet = new_uuid_v7_hex();
  auto exec = [&](const std::string& sql, db::Params p) {
    p.emplace_back(":t", intruder);
    auto r = raw.connection().execute(sql, p);
    ASSERT_TRUE(r) << sql << ": " << r.error().message;
  };
  const db::Params own{{":s", victim.sheet.id}};
  exec(
      "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at) "
      "VALUES (:id, :b, :t, 'Intruse', -1, 1, 1)",
      {{":id", sheet}, {":b", victim.book.id}});
  exec(
      "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, data_type, created_at, updated_at) "
      "VALUES (:s, :t, 5, 5, 'intrus', 'text', 1, 1)",
      own);
  exec("INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, font_weight) VALUES (:s, :t, 5, 5, 'bold')",
       own);
  for (const char* key : {"largeurs", "intrus"}) {
    exec(
        "INSERT INTO celva_sheet_settings (tenant_id, sheet_id, key, value_json, updated_at) "
        "VALUES (:t, :s, :k, '[1]', 1)",
        {{":s", victim.sheet.id}, {":k", key}});
    exec(
        "INSERT INTO celva_spreadsheet_settings (tenant_id, spreadsheet_id, key, value_json, updated_at) "
        "VALUES (:t, :b, :k, '[1]', 1)",
        {{":b", victim.book.id}, {":k", key}});
  }
  for (const char* name : {"Plage", "Intrus"}) {
    exec(
        "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, sheet_id, name, range_ref, created_at, "
        "updated_at) VALUES (:id, :t, :b, :s, :n, 'Z9', 1, 1)",
        {{":id", new_uuid_v7_hex()}, {":b", victim.book.id}, {":s", victim.sheet.id}, {":n", name}});
  }
  // Later than any snapshot of the victim's, labelled: it would be the latest and the last milestone.
  exec(
      "INSERT INTO celva_spreadsheet_snapshots (id, tenant_id, spreadsheet_id, name, payload_json, label, "
      "snapshot_at, kind) VALUES (:id, :t, :b, 'Intruse', '{}', 'volé', 9000000000000, 'manual')",
      {{":id", new_uuid_v7_hex()}, {":b", victim.book.id}});
}

using Read = std::function<std::string(TenantScopedConn&, const Side&)>;

struct Case {
  const char* what;
  Read read;
};

const CellRange kAll{0, 100, 0, 100};

// Every read of the store, for one tenant's own spreadsheet.
const std::vector<Case>& own_reads() {
  static const std::vector<Case> cases = {
      {"list_spreadsheets", [](auto& c, const Side&) { return render(list_spreadsheets(c)); }},
      {"find_spreadsheet", [](auto& c, const Side& s) { return render(find_spreadsheet(c, s.book.id)); }},
      {"get_spreadsheet", [](auto& c, const Side& s) { return render(get_spreadsheet(c, s.book.id)); }},
      {"require_spreadsheet", [](auto& c, const Side& s) { return render(require_spreadsheet(c, s.book.id)); }},
      {"list_sheets", [](auto& c, const Side& s) { return render(list_sheets(c, s.book.id)); }},
      {"load_sheet", [](auto& c, const Side& s) { return render(load_sheet(c, s.sheet.id)); }},
      {"require_sheet", [](auto& c, const Side& s) { return render(require_sheet(c, s.sheet.id)); }},
      {"find_cell, own", [](auto& c, const Side& s) { return render(find_cell(c, s.sheet.id, 0, 0)); }},
      {"find_cell, the other's", [](auto& c, const Side& s) { return render(find_cell(c, s.sheet.id, 5, 5)); }},
      {"list_cells", [](auto& c, const Side& s) { return render(list_cells(c, s.sheet.id, std::nullopt)); }},
      {"list_cells, range", [](auto& c, const Side& s) { return render(list_cells(c, s.sheet.id, kAll)); }},
      {"get_cell_metadata",
       [](auto& c, const Side& s) { return render(get_cell_metadata(c, s.sheet.id, std::nullopt)); }},
      {"get_cell_metadata, range",
       [](auto& c, const Side& s) { return render(get_cell_metadata(c, s.sheet.id, kAll)); }},
      {"list_sheet_settings", [](auto& c, const Side& s) { return render(list_sheet_settings(c, s.sheet.id)); }},
      {"list_spreadsheet_settings",
       [](auto& c, const Side& s) { return render(list_spreadsheet_settings(c, s.book.id)); }},
      {"list_named_ranges", [](auto& c, const Side& s) { return render(list_named_ranges(c, s.book.id)); }},
      {"resolve_named_range, own",
       [](auto& c, const Side& s) { return render(resolve_named_range(c, s.book.id, "Plage")); }},
      {"resolve_named_range, the other's",
       [](auto& c, const Side& s) { return render(resolve_named_range(c, s.book.id, "Intrus")); }},
      {"list_spreadsheet_snapshots",
       [](auto& c, const Side& s) { return render(list_spreadsheet_snapshots(c, s.book.id)); }},
      {"spreadsheet_snapshot_summaries",
       [](auto& c, const Side&) { return render(spreadsheet_snapshot_summaries(c)); }},
      {"build_snapshot_payload", [](auto& c, const Side& s) { return render(build_snapshot_payload(c, s.book.id)); }},
      {"collect_sheet_metadata_and_settings",
       [](auto& c, const Side& s) {
         return render(collect_sheet_metadata_and_settings(c, list_sheets(c, s.book.id).value()));
       }},
  };
  return cases;
}

// The other tenant's ids, asked here: what each read answers for an id that is not there.
const std::vector<std::pair<Case, std::string>>& foreign_reads() {
  static const std::vector<std::pair<Case, std::string>> cases = {
      {{"find_spreadsheet", [](auto& c, const Side& s) { return render(find_spreadsheet(c, s.book.id)); }}, "null"},
      {{"get_spreadsheet", [](auto& c, const Side& s) { return render(get_spreadsheet(c, s.book.id)); }}, "null"},
      {{"require_spreadsheet", [](auto& c, const Side& s) { return render(require_spreadsheet(c, s.book.id)); }},
       "spreadsheet {book}"},
      {{"list_sheets", [](auto& c, const Side& s) { return render(list_sheets(c, s.book.id)); }}, "[]"},
      {{"load_sheet", [](auto& c, const Side& s) { return render(load_sheet(c, s.sheet.id)); }}, "{sheet}"},
      {{"require_sheet", [](auto& c, const Side& s) { return render(require_sheet(c, s.sheet.id)); }}, "sheet {sheet}"},
      {{"find_cell", [](auto& c, const Side& s) { return render(find_cell(c, s.sheet.id, 0, 0)); }}, "null"},
      {{"list_cells", [](auto& c, const Side& s) { return render(list_cells(c, s.sheet.id, kAll)); }}, "[]"},
      {{"get_cell_metadata", [](auto& c, const Side& s) { return render(get_cell_metadata(c, s.sheet.id, kAll)); }},
       "[]"},
      {{"list_sheet_settings", [](auto& c, const Side& s) { return render(list_sheet_settings(c, s.sheet.id)); }},
       "[]"},
      {{"list_spreadsheet_settings",
        [](auto& c, const Side& s) { return render(list_spreadsheet_settings(c, s.book.id)); }},
       "[]"},
      {{"list_named_ranges", [](auto& c, const Side& s) { return render(list_named_ranges(c, s.book.id)); }}, "[]"},
      {{"resolve_named_range",
        [](auto& c, const Side& s) { return render(resolve_named_range(c, s.book.id, "Plage")); }},
       "null"},
      {{"list_spreadsheet_snapshots",
        [](auto& c, const Side& s) { return render(list_spreadsheet_snapshots(c, s.book.id)); }},
       "[]"},
      {{"build_snapshot_payload", [](auto& c, const Side& s) { return render(build_snapshot_payload(c, s.book.id)); }},
       "{book}"},
  };
  return cases;
}

std::string expected_foreign(std::string text, const Side& theirs) {
  if (text.front() == '[' || text == "null") return text;
  for (const auto& [hole, id] :
       {std::pair{std::string("{book}"), theirs.book.id}, {std::string("{sheet}"), theirs.sheet.id}}) {
    if (auto at = text.find(hole); at != std::string::npos) text.replace(at, hole.size(), id);
  }
  return R"({"error":")" + text + R"("})";
}

TEST(CelvaTenantIsolation, EveryListAndGetAnswersOnlyTheTenantsOwnRows) {
  for (bool first_side : {true, false}) {
    SCOPED_TRACE(first_side ? "the fixture's tenant" : "the second tenant");
    test::DbFixture db;
    auto mine = first_side ? db.conn() : db.other_conn();
    auto theirs = first_side ? db.other_conn() : db.conn();
    const Side me = populate(mine);
    std::vector<std::string> alone;
    for (const auto& c : own_reads()) alone.push_back(c.read(mine, me));

    const Side them = populate(theirs);
    plant(theirs, theirs.tenant_hex(), me);
    ASSERT_NE(mine.tenant_hex(), theirs.tenant_hex());

    for (std::size_t i = 0; i < own_reads().size(); ++i) {
      const auto& c = own_reads()[i];
      EXPECT_EQ(c.read(mine, me), alone[i]) << c.what;
    }
    for (const auto& [c, answer] : foreign_reads()) {
      EXPECT_EQ(c.read(mine, them), expected_foreign(answer, them)) << c.what << ", the other tenant's id";
    }
    // The latest snapshot is still this tenant's own, which matches the spreadsheet: nothing new.
    auto automatic = auto_snapshot(mine, me.book.id);
    ASSERT_TRUE(automatic) << automatic.error().message;
    EXPECT_FALSE(automatic->has_value()) << "compared with the other tenant's snapshot";
  }
}

}  // namespace
}  // namespace vx::celva
