// A dashboard's whole result written as an .xlsx workbook through the real executable and read
// back by openpyxl (tests/bi/xlsx_read.py): 200,000 rows with the same count, sums and rows as the
// engine computes them, the column names as a header row, dates read as dates, numbers as
// numbers; what a sheet cannot hold refused or written as text; nothing left behind.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "bi/engine/xlsx_export.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

// openpyxl's reading of `file`, with the rows (from 1, the header aside) given whole.
Json openpyxl_read(const fs::path& file, const std::string& rows) {
  const std::string script = std::string(VALTRIX_SOURCE_DIR) + "/tests/bi/xlsx_read.py";
  auto v = parse_json(shell_out(fmt::format("/usr/bin/python3 '{}' '{}' {} 2>&1", script, file.string(), rows)));
  return v ? *v : Json();
}

class XlsxExport : public ::testing::Test {
 protected:
  PrivateHome home;
  // Temporary folders of this application's own, so that another test's export running at the
  // same time leaves nothing in the folder this one looks at.
  fs::path tmp = home.home / "tmp";
  HeadlessClient client{
      home.env({"VALTRIX_TEST_COMMANDS=1", "TMPDIR=" + tmp.string()}), {}, (home.home / "stderr.log").string()};
  fs::path work = home.home / "travail";

  void SetUp() override {
    fs::create_directories(tmp);
    fs::create_directories(work);
    work = fs::canonical(work);
    auto r = client.call("cmd_auth_create_user", Json{{"email", "tableaux@example.org"},
                                                      {"displayName", "Tableaux"},
                                                      {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(r.ok) << r.raw;
  }
  Reply export_to(const fs::path& p, const std::string& sql) {
    auto chosen = client.call("cmd_test_choose_save_target", {{"path", p.string()}});
    EXPECT_TRUE(chosen.ok) << chosen.raw;
    return client.call("cmd_bi_export",
                       {{"input", {{"query", {{"sql", sql}}}, {"format", "xlsx"}, {"path", p.string()}}}}, "",
                       std::chrono::seconds(120));
  }
  // One row of the engine's own answer to `sql`, its cells as texts.
  static std::vector<std::string> engine_row(const std::string& sql) {
    auto engine = bi::AnalyticsSession::open(bi::bi_engine_defaults());
    if (!engine) return {"open: " + engine.error().message};
    bi::ResultHandle r;
    if (duckdb_query(engine->connection(), sql.c_str(), r.out()) != DuckDBSuccess) return {r.error()};
    std::vector<std::string> out;
    for (idx_t c = 0; c < duckdb_column_count(r.get()); ++c) {
      char* v = duckdb_value_varchar(r.get(), c, 0);
      out.emplace_back(v ? v : "NULL");
      duckdb_free(v);
    }
    return out;
  }
};

TEST_F(XlsxExport, TwoHundredThousandRowsReadBackTheSameWithTheirTypes) {
  const std::string sql =
      "SELECT i AS id, 'ligne ' || i AS libellé, (i % 1000) / 8.0 AS montant, DATE '2024-01-01' + (i % 365)::INT AS "
      "jour, TIMESTAMP '2024-01-01 08:30:00' + INTERVAL (i % 60) MINUTE AS moment, i % 2 = 0 AS pair, "
      "CASE WHEN i % 10 = 0 THEN NULL ELSE [i, i + 1] END AS paire FROM range(200000) r(i)";
  const auto expected = engine_row(fmt::format("SELECT count(*), sum(id), sum(montant) FROM ({})", sql));
  ASSERT_EQ(expected.size(), 3U) << expected[0];
  const fs::path target = work / "résultat.xlsx";
  auto r = export_to(target, sql);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value["row_count"], 200000);
  EXPECT_EQ(r.value["bytes"], fs::file_size(target));

  const Json got = openpyxl_read(target, "1 2 11 200000");
  ASSERT_TRUE(got.contains("rows")) << got.dump();
  EXPECT_EQ(got["sheets"], Json::array({"Résultat"}));
  EXPECT_EQ(got["header"], Json::array({"id", "libellé", "montant", "jour", "moment", "pair", "paire"}));
  EXPECT_EQ(std::to_string(got["rows"].get<std::int64_t>()), expected[0]);
  EXPECT_EQ(std::to_string(got["sums"]["id"].get<std::int64_t>()), expected[1]);
  EXPECT_NEAR(got["sums"]["montant"].get<double>(), std::stod(expected[2]), 1e-6);
  // Rows 1, 2 and 11 are i = 0, 1 and 10; the last is i = 199,999.
  EXPECT_EQ(got["samples"]["1"],
            Json::parse(R"([0, "ligne 0", 0, "2024-01-01T00:00:00", "2024-01-01T08:30:00", true, null])"));
  EXPECT_EQ(got["samples"]["2"],
            Json::parse(R"([1, "ligne 1", 0.125, "2024-01-02T00:00:00", "2024-01-01T08:31:00", false, "[1, 2]"])"));
  EXPECT_EQ(got["samples"]["11"][6], nullptr);
  EXPECT_EQ(got["samples"]["11"][3], "2024-01-11T00:00:00");
  EXPECT_EQ(
      got["samples"]["200000"],
      Json::parse(
          R"([199999, "ligne 199999", 124.875, "2024-12-10T00:00:00", "2024-01-01T08:49:00", false, "[199999, 200000]"])"));
  // Numbers as numbers, dates as dates, booleans as booleans: the sheet's cells are typed.
  EXPECT_EQ(got["kinds"], Json::parse(R"({"id": ["int"], "libellé": ["str"], "montant": ["float", "int"],
                                           "jour": ["datetime"], "moment": ["datetime"], "pair": ["bool"],
                                           "paire": ["str"]})"));
  // The writer's temporary folder is gone with the export.
  for (const auto& e : fs::directory_iterator(tmp)) {
    EXPECT_FALSE(e.path().filename().string().starts_with("valtrix-export-")) << e.path();
  }
}

TEST_F(XlsxExport, WhatASheetCannotHoldIsRefusedOrWrittenAsText) {
  // One row past a sheet's rows: refused, the target left as it was.
  write_file(work / "trop.xlsx", "ancien contenu");
  auto r = export_to(work / "trop.xlsx", "SELECT i FROM range(1048576) r(i)");
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value["kind"], "InvalidInput") << r.raw;
  EXPECT_NE(r.value["message"].get<std::string>().find("1048575 lignes"), std::string::npos) << r.raw;
  EXPECT_EQ(read_file(work / "trop.xlsx"), "ancien contenu");
  // Integers past 2^53, a date before 1900, infinities and a text too long as a sheet writes them.
  r = export_to(work / "bords.xlsx",
                "SELECT 9007199254740993::BIGINT AS grand, DATE '1899-06-01' AS ancien, DATE '1900-02-28' AS "
                "bissextile, 'inf'::DOUBLE AS infini, repeat('é', 40000) AS long");
  ASSERT_TRUE(r.ok) << r.raw;
  const Json got = openpyxl_read(work / "bords.xlsx", "1");
  ASSERT_TRUE(got.contains("samples")) << got.dump();
  const Json& row = got["samples"]["1"];
  EXPECT_EQ(row[0], "9007199254740993");
  EXPECT_EQ(row[1], "1899-06-01");
  EXPECT_EQ(row[2], "1900-02-28T00:00:00");
  EXPECT_EQ(row[3], "inf");
  EXPECT_EQ(row[4].get<std::string>().size(), 2U * bi::kXlsxMaxTextChars);
}

TEST(XlsxSerial, CountsDaysAsTheFormatDoes) {
  double s = 0;
  ASSERT_TRUE(bi::xlsx_serial(0, 0.5, s));  // 1970-01-01 12:00
  EXPECT_DOUBLE_EQ(s, 25569.5);
  ASSERT_TRUE(bi::xlsx_serial(-25'567, 0, s));  // 1900-01-01
  EXPECT_DOUBLE_EQ(s, 1);
  ASSERT_TRUE(bi::xlsx_serial(-25'508, 0, s));  // 1900-03-01, after the format's 29 February
  EXPECT_DOUBLE_EQ(s, 61);
  EXPECT_FALSE(bi::xlsx_serial(-25'568, 0, s));  // 1899-12-31
  EXPECT_EQ(bi::xlsx_text(std::string(40'000, 'a')).size(), bi::kXlsxMaxTextChars);
}

}  // namespace
}  // namespace vx::test
