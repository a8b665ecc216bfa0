// A query's whole result written to a file chosen in the save dialog, through the real executable:
// a million rows in each format read back by the engine's own library with the same count and
// values; the target left as it was when the export fails or passes its maximum size; the
// file-writing statement still refused inside the user's SQL.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

class Export : public ::testing::Test {
 protected:
  explicit Export(std::vector<std::string> env = {"VALTRIX_TEST_COMMANDS=1"})
      : client{home.env(std::move(env)), {}, (home.home / "stderr.log").string()} {}

  PrivateHome home;
  HeadlessClient client;
  fs::path work = home.home / "travail";

  void SetUp() override {
    fs::create_directories(work);
    work = fs::canonical(work);
    auto r = client.call("cmd_auth_create_user", Json{{"email", "tableaux@example.org"},
                                                      {"displayName", "Tableaux"},
                                                      {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(r.ok) << r.raw;
  }
  Reply export_to(const fs::path& p, const std::string& format, const Json& query) {
    auto chosen = client.call("cmd_test_choose_save_target", {{"path", p.string()}});
    EXPECT_TRUE(chosen.ok) << chosen.raw;
    return client.call("cmd_bi_export", {{"input", {{"query", query}, {"format", format}, {"path", p.string()}}}}, "",
                       std::chrono::seconds(120));
  }
  // One row of text the engine reads from `sql` over the written file.
  static std::string read_back(const std::string& sql) {
    auto engine = bi::AnalyticsSession::open(bi::bi_engine_defaults());
    if (!engine) return "open: " + engine.error().message;
    bi::ResultHandle r;
    if (duckdb_query(engine->connection(), sql.c_str(), r.out()) != DuckDBSuccess) return r.error();
    std::string out;
    for (idx_t c = 0; c < duckdb_column_count(r.get()); ++c) {
      char* v = duckdb_value_varchar(r.get(), c, 0);
      out += fmt::format("{}{}", c ? "|" : "", v ? v : "NULL");
      duckdb_free(v);
    }
    return out;
  }
};

// The same rows as the engine makes them: counts, sums and a few rows compared whole.
TEST_F(Export, AMillionRowsInEachFormatReadBackTheSame) {
  const std::string sql =
      "SELECT i AS id, 'ligne ' || i AS libelle, (i % 1000) / 8.0 AS montant, DATE '2024-01-01' + (i % 365)::INT AS "
      "jour FROM range(1000000) r(i)";
  const std::string expected =
      read_back(fmt::format("SELECT count(*), sum(id), sum(montant), min(jour), max(libelle), "
                            "string_agg(libelle, ',' ORDER BY id) FILTER (WHERE id % 250000 = 7) FROM ({})",
                            sql));
  ASSERT_TRUE(expected.starts_with("1000000|499999500000|")) << expected;
  for (const char* format : {"csv", "parquet"}) {
    SCOPED_TRACE(format);
    const fs::path target = work / fmt::format("export.{}", format);
    auto r = export_to(target, format, {{"sql", sql}});
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value["row_count"], 1000000);
    EXPECT_EQ(r.value["bytes"], fs::file_size(target));
    const std::string reader = std::string(format) == "csv" ? fmt::format("read_csv('{}')", target.string())
                                                            : fmt::format("'{}'", target.string());
    EXPECT_EQ(read_back(fmt::format("SELECT count(*), sum(id), sum(montant), min(jour), max(libelle), "
                                    "string_agg(libelle, ',' ORDER BY id) FILTER (WHERE id % 250000 = 7) FROM {}",
                                    reader)),
              expected);
  }
}

TEST_F(Export, ParametersSourcesAndRefusals) {
  write_file(work / "ventes.csv", "ville;montant\nLyon;12,5\nNantes;3\n");
  ASSERT_TRUE(client.call("cmd_fs_grant", {{"path", (work / "ventes.csv").string()}}).ok);
  const Json query{{"sources", {{"csv", "ventes", (work / "ventes.csv").string()}}},
                   {"sql", "SELECT ville, montant FROM ventes WHERE montant > $seuil"},
                   {"params", {{{"name", "seuil"}, {"type", "number"}, {"value", "5"}}}}};
  auto r = export_to(work / "filtre.csv", "csv", query);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(read_file(work / "filtre.csv"), "ville,montant\nLyon,12.5\n");

  // A failed export leaves the file the user had.
  write_file(work / "garde.csv", "ancien contenu\n");
  r = export_to(work / "garde.csv", "csv", {{"sql", "SELECT * FROM table_absente"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(read_file(work / "garde.csv"), "ancien contenu\n");
  for (const auto& e : fs::directory_iterator(work)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();  // no temporary file left
  }

  // The user's own SQL still writes nothing, and only a path the dialog answered is written.
  r = client.call("cmd_bi_query",
                  {{"input", {{"sql", fmt::format("COPY (SELECT 1) TO '{}'", (work / "copie.csv").string())}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(work / "copie.csv"));
  r = client.call(
      "cmd_bi_export",
      {{"input",
        {{"query", {{"sql", "SELECT 1"}}}, {"format", "csv"}, {"path", (work / "jamais-choisi.csv").string()}}}});
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(fs::exists(work / "jamais-choisi.csv"));
  r = export_to(work / "x.xls", "xls", {{"sql", "SELECT 1"}});
  EXPECT_EQ(r.value["kind"], "InvalidInput") << r.raw;
}

// File sources read by the export as it writes: a Parquet file, a CSV read with a separator
// given by the user, a CSV whose one Latin-1 byte lies far past what the reader samples (its
// reading fails as the export runs and is done again the way a query reads it), and one whose
// later value does not fit the type the sample gave (refused, naming the file as the user knows
// it). Each writes what a query of the same source answers.
TEST_F(Export, FileSourcesWriteWhatAQueryReads) {
  ASSERT_EQ(read_back(fmt::format("COPY (SELECT i AS n, 'v' || i AS t FROM range(5) r(i)) TO '{}'",
                                  (work / "suite.parquet").string())),
            "5");  // the rows written
  write_file(work / "diese.csv", "a#b\n1#x\n2#y\n");
  std::string latin = "id;ville\n";
  for (int i = 1; i <= 70000; ++i) latin += fmt::format("{};Paris\n", i);
  write_file(work / "latin.csv", latin + "70001;Cr\xe9teil\n");
  std::string typed = "n\n";
  for (int i = 1; i <= 70000; ++i) typed += fmt::format("{}\n", i);
  write_file(work / "type.csv", typed + "soixante-dix mille un\n");
  struct Case {
    const char* kind;
    const char* file;
    Json csv;
    const char* sql;
    const char* written;  // null: refused
  };
  const std::vector<Case> cases = {
      {"parquet", "suite.parquet", nullptr, "SELECT n, t FROM src WHERE n >= 3 ORDER BY n", "n,t\n3,v3\n4,v4\n"},
      {"csv", "diese.csv", {{"delimiter", "#"}}, "SELECT b, a FROM src", "b,a\nx,1\ny,2\n"},
      {"csv", "latin.csv", nullptr, "SELECT count(*) AS n, min(ville) AS v FROM src", "n,v\n70001,Créteil\n"},
      {"csv", "type.csv", nullptr, "SELECT sum(n) AS s FROM src", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(client.call("cmd_fs_grant", {{"path", (work / c.file).string()}}).ok);
    Json source{{"kind", c.kind}, {"name", "src"}, {"path", (work / c.file).string()}};
    if (!c.csv.is_null()) source["options"] = c.csv;
    const Json query{{"sources", {source}}, {"sql", c.sql}};
    auto queried = client.call("cmd_bi_query", {{"input", query}});
    auto r = export_to(work / "sortie.csv", "csv", query);
    if (c.written == nullptr) {
      ASSERT_FALSE(r.ok) << r.raw;
      EXPECT_EQ(r.value, queried.value);
      EXPECT_EQ(r.raw.find("/dev/fd"), std::string::npos) << r.raw;
      continue;
    }
    ASSERT_TRUE(queried.ok) << queried.raw;
    ASSERT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(read_file(work / "sortie.csv"), c.written);
  }
}

// An export whose maximum is lowered to 4 MiB, into a file system of 16 MiB where the machine lets
// the test make one: the result of 40 MB stops at the maximum as it is written, the export fails
// with the maximum in its message, and nothing of it is left; one under the maximum is written.
class BoundedExport : public Export {
 protected:
  static constexpr std::uint64_t kMax = 4ULL << 20;
  BoundedExport() : Export({"VALTRIX_TEST_COMMANDS=1", fmt::format("VALTRIX_TEST_BI_EXPORT_MAX_BYTES={}", kMax)}) {}
  void SetUp() override {
    Export::SetUp();
    small = work / "petit";
    fs::create_directories(small);
    const std::string mount =
        fmt::format("mount -t tmpfs -o size=16m valtrix-export-test '{}' 2>/dev/null", small.string());
    mounted = ::geteuid() == 0 && std::system(mount.c_str()) == 0;
  }
  // The application ends first: it, or an engine child it kept, may still hold a descriptor in the
  // folder, and a busy file system does not unmount. A child ends once its channel closes, a
  // moment after the application.
  void TearDown() override {
    if (!mounted) return;
    client.finish();
    const std::string umount = fmt::format("umount '{}' 2>/dev/null", small.string());
    int status = std::system(umount.c_str());
    for (int i = 0; i < 50 && status != 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      status = std::system(umount.c_str());
    }
    EXPECT_EQ(status, 0) << "the test's file system stayed busy";
  }
  fs::path small;
  bool mounted = false;
};

TEST_F(BoundedExport, AResultPastTheMaximumStopsAsItIsWrittenAndLeavesNothing) {
  if (!mounted) std::cerr << "no file system of 16 MiB here: the export goes to the test's folder\n";
  write_file(small / "garde.csv", "ancien contenu\n");
  for (const char* format : {"csv", "parquet"}) {
    SCOPED_TRACE(format);
    // 40,000 rows of 1,000 random characters: 40 MB in either format.
    auto r =
        export_to(small / "garde.csv", format,
                  {{"sql", "SELECT md5(i::VARCHAR) || repeat(md5((i * 7)::VARCHAR), 30) AS t FROM range(40000) r(i)"}});
    ASSERT_FALSE(r.ok) << r.raw;
    EXPECT_EQ(r.value, (Json{{"kind", "InvalidInput"},
                             {"message",
                              "l'export dépasse la taille maximale de 4 Mio : réduisez le nombre de lignes ou "
                              "de colonnes"}}));
    EXPECT_EQ(read_file(small / "garde.csv"), "ancien contenu\n");
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(small)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"garde.csv"});  // no partial file left
  }
  auto r = export_to(small / "peu.csv", "csv", {{"sql", "SELECT i FROM range(3) r(i)"}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(read_file(small / "peu.csv"), "i\n0\n1\n2\n");
}

}  // namespace
}  // namespace vx::test
