/*
 * Checks how a source goes from user input to a queryable table: its name, its column names, its
 * cell types, its size limits and its file path. The name, quoting, date and column tests call
 * plain functions. The inline tests load rows into a fresh engine session, lock it down and run
 * SQL against the result. The path tests build a folder tree on disk with a few granted files and
 * compare each refusal with its exact message.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/execute.hpp"
#include "bi/errors.hpp"
#include "bi/sources/register.hpp"
#include "engine_fixture.hpp"
#include "support/files.hpp"

namespace vx::bi {
namespace {

namespace fs = std::filesystem;

TEST(Sources, NamesQuotesAndDates) {
  for (const char* ok : {"Ventes_2024", "_x", "a"}) EXPECT_TRUE(validate_source_name(ok).has_value()) << ok;
  const std::string pattern = " : attendu ^[A-Za-z_][A-Za-z0-9_]{0,62}$";
  // One refusal each: a leading digit, a hyphen, 64 letters where the pattern stops at 63 (one
  // first character plus up to 62), and nothing at all.
  for (const std::string& bad :
       {std::string("2024"), std::string("ventes-2024"), std::string(64, 'a'), std::string()}) {
    EXPECT_EQ(validate_source_name(bad).error(),
              BiError::invalid_input("nom de source invalide « " + bad + " »" + pattern));
  }
  // The input is 101 characters long but the message quotes the first 80, so the hyphen that makes
  // it invalid does not show.
  EXPECT_EQ(validate_source_name(std::string(100, 'x') + "-").error(),
            BiError::invalid_input("nom de source invalide « " + std::string(80, 'x') + " »" + pattern));
  // Reserved words are matched whatever their case, and the message keeps the spelling given.
  EXPECT_EQ(validate_source_name("Select").error(),
            BiError::invalid_input("nom de source réservé par SQL : « Select »"));
  EXPECT_EQ(validate_source_name("MAIN").error(), BiError::invalid_input("nom de source réservé par SQL : « MAIN »"));

  EXPECT_EQ(quote_identifier("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_identifier(""), "\"\"");
  // Days counted from 1970-01-01: 19723 up to 2024-01-01, then 59 more to 29 February. Earlier
  // dates are negative.
  EXPECT_EQ(parse_iso_date("2024-02-29"), 19782);
  EXPECT_EQ(parse_iso_date("1970-01-01"), 0);
  EXPECT_EQ(parse_iso_date("1969-12-31"), -1);
  // Refused dates: a 29 February outside a leap year, a month of one digit, a trailing space, a
  // thirteenth month.
  EXPECT_EQ(parse_iso_date("2023-02-29"), std::nullopt);
  EXPECT_EQ(parse_iso_date("2024-2-29"), std::nullopt);
  EXPECT_EQ(parse_iso_date("2024-02-29 "), std::nullopt);
  EXPECT_EQ(parse_iso_date("2024-13-01"), std::nullopt);
  EXPECT_EQ(sample_folder("/d/app"), fs::path("/d/app/exemples/analyse"));
}

TEST(Sources, ColumnNames) {
  struct Case {
    std::vector<std::string> in;
    std::vector<std::string> out;
  };
  // A repeated name takes the first free suffix, so the second "a" becomes "a_3" when "a_2" is
  // taken. A blank name takes its position. The no-break space and control character together give
  // one space; the literal is split there because "\x01b" would read as a single escape. The
  // 130-character name is cut without leaving a space at its end.
  const std::vector<Case> cases = {
      {{"  prix   unitaire "}, {"prix unitaire"}},
      {{"a", "a"}, {"a", "a_2"}},
      {{"a", "a_2", "a"}, {"a", "a_2", "a_3"}},
      {{"x", "y", " \t"}, {"x", "y", "col_3"}},
      {{"A", "a"}, {"A", "a"}},
      {{"a\u00a0\x01"
        "b"},
       {"a b"}},
      {{std::string(127, 'x') + " yz"}, {std::string(127, 'x')}},
  };
  for (const auto& c : cases) {
    // The set carries the names already given from one column to the next, so each case needs its
    // own. Positions start at 1.
    std::set<std::string> used;
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.in.size(); ++i) got.push_back(normalize_column_name(c.in[i], i + 1, used));
    EXPECT_EQ(got, c.out);
  }
}

class SourcesEngine : public test::EngineTest {
 protected:
  SourceFileContext ctx_;
  // Opens a new session per call, so every test can reuse the table name "t". The source is
  // registered before the lockdown, and the first step that fails gives the returned error.
  std::expected<QueryOutcome, BiError> inline_query(const BiSource& src, const std::string& sql) {
    auto s = test::open_session(std::chrono::seconds(30), {}, false);
    if (auto r = register_source(s.session, s.watchdog, src, ctx_); !r) return std::unexpected(r.error());
    if (auto r = lock_down_engine(s.session, s.watchdog); !r) return std::unexpected(r.error());
    return run_statement(s.session, s.watchdog, sql, 1000);
  }
};

BiSource inline_source(std::vector<std::string> cols, std::vector<std::vector<Json>> rows) {
  BiSource s;
  s.kind = BiSource::Kind::Inline;
  s.name = "t";
  s.columns = std::move(cols);
  s.rows = rows;
  return s;
}

TEST_F(SourcesEngine, InlineTyping) {
  auto parsed = [](const char* j) { return *parse_json(j); };
  // A column takes one type from all its cells: 1 and 2.5 give DOUBLE, a number beside a text
  // gives VARCHAR, and one impossible date keeps "d" as text. 18446744073709551615 is past a
  // signed 64-bit integer, hence DOUBLE. The second and third rows are short, and their absent
  // cells read as null.
  auto src = inline_source({"a", "b", "c", "d", "e", "f", "g", "h"},
                           {{parsed("1"), parsed("1"), parsed("\"2024-02-29\""), parsed("\"2023-02-29\""),
                             parsed("true"), nullptr, parsed("5"), parsed("18446744073709551615")},
                            {parsed("2.5"), parsed("\"x\""), nullptr, nullptr, parsed("0"), nullptr, parsed("-3")},
                            {nullptr}});
  auto r = inline_query(src, "SELECT * FROM t");
  ASSERT_TRUE(r.has_value()) << r.error().message;
  std::vector<std::string> types;
  for (const auto& c : r->columns) types.push_back(c.data_type);
  EXPECT_EQ(types, (std::vector<std::string>{"DOUBLE", "VARCHAR", "DATE", "VARCHAR", "VARCHAR", "VARCHAR", "BIGINT",
                                             "DOUBLE"}));
  EXPECT_EQ(write_json(Json(r->rows)),
            "[[1.0,\"1\",\"2024-02-29\",\"2023-02-29\",\"true\",null,5,1.8446744073709552e19],"
            "[2.5,\"x\",null,null,\"0\",null,-3,null],[null,null,null,null,null,null,null,null]]");
}

TEST_F(SourcesEngine, InlineLimits) {
  // 1000 columns by 2000 rows is exactly the 2,000,000 cells allowed. The rows are empty, so the
  // count is rows times columns, not cells present. The identical names also have to be made
  // distinct for the table to be accepted.
  std::vector<std::string> cols(1000, "c");
  auto ok = inline_source(cols, std::vector<std::vector<Json>>(2000, std::vector<Json>{}));
  EXPECT_TRUE(inline_query(ok, "SELECT count(*) FROM t").has_value());
  auto big = inline_source(cols, std::vector<std::vector<Json>>(2001));
  EXPECT_EQ(inline_query(big, "SELECT 1").error(),
            BiError::invalid_input("source trop volumineuse (2001000 cellules, maximum 2000000)"));
  // No rows means no cells, so the column limit is what refuses this one.
  auto wide = inline_source(std::vector<std::string>(1001, "c"), {});
  EXPECT_EQ(inline_query(wide, "SELECT 1").error(), BiError::invalid_input("trop de colonnes (1001, maximum 1000)"));
  EXPECT_EQ(inline_query(inline_source({}, {}), "SELECT 1").error(),
            BiError::invalid_input("une source inline doit avoir au moins une colonne"));
  EXPECT_EQ(inline_query(inline_source({"a", "b"}, {{1, Json::array({2})}}), "SELECT 1").error(),
            BiError::invalid_input(
                "valeur non scalaire à la ligne 1, colonne 2 : seuls nombre, chaîne, booléen et null sont acceptés"));
  // "A" and "a": the engine refuses the table with its own text.
  EXPECT_EQ(inline_query(inline_source({"A", "a"}, {}), "SELECT 1").error().kind, BiError::Kind::Query);
}

class SourcePaths : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time out of each other's folder.
  fs::path root_ = fs::temp_directory_path() / fmt::format("bi-paths-{}", ::getpid());
  platform::FsScope scope_;
  SourceFileContext ctx_;
  void SetUp() override {
    fs::remove_all(root_);
    fs::create_directories(root_ / "app" / "exemples" / "analyse");
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "user" / "folder.csv");
    for (auto p :
         {"user/ventes.CSV", "user/r[1].csv", "user/r1.csv", "data/inside.csv", "app/exemples/analyse/ventes.csv"}) {
      vx::test::write_file(root_ / p, "a\n1\n");
    }
    // "user/r1.csv" and the sample "ventes.csv" are left without a grant on purpose: the first
    // must be refused, the second accepted.
    for (auto p : {"user/ventes.CSV", "user/r[1].csv", "data/inside.csv", "user/folder.csv"}) {
      ASSERT_TRUE(scope_.allow_file(root_ / p).has_value());
    }
    ctx_ = source_file_context(root_ / "app", root_ / "data", scope_);
  }
  void TearDown() override { fs::remove_all(root_); }
  std::string p(const char* rel) { return (root_ / rel).string(); }
};

TEST_F(SourcePaths, ChecksInOrder) {
  using K = BiSource::Kind;
  EXPECT_EQ(*check_source_path(p("user/ventes.CSV"), K::Csv, ctx_), p("user/ventes.CSV"));
  // Accepted without a grant because it lies in the sample folder.
  EXPECT_EQ(*check_source_path(p("app/exemples/analyse/ventes.csv"), K::Csv, ctx_),
            p("app/exemples/analyse/ventes.csv"));
  struct Case {
    std::string path;
    K kind;
    BiError error;
  };
  // The messages also fix the order of the checks. "ventes.csv" is relative and ungranted, and the
  // relative path is reported; "/etc/passwd" is ungranted and lacks the extension, and the grant
  // is reported. A grant does not open the data folder. Read as a pattern, "r[1].csv" would match
  // the ungranted "r1.csv".
  const std::vector<Case> cases = {
      {"", K::Csv, BiError::invalid_input("chemin de fichier vide ou invalide")},
      {"  ", K::Csv, BiError::invalid_input("chemin de fichier vide ou invalide")},
      {std::string("/a\0b", 4), K::Csv, BiError::invalid_input("chemin de fichier vide ou invalide")},
      {"ventes.csv", K::Csv, bi_path_error("le chemin du fichier doit être absolu")},
      {"/etc/passwd", K::Csv, bi_path_error("fichier non autorisé : choisissez-le avec le sélecteur de fichiers")},
      {p("user/r1.csv"), K::Csv, bi_path_error("fichier non autorisé : choisissez-le avec le sélecteur de fichiers")},
      {p("user/folder.csv"), K::Csv, bi_path_error("le chemin ne désigne pas un fichier")},
      {p("user/ventes.CSV"), K::Parquet, bi_path_error("extension de fichier inattendue (attendu : parquet)")},
      {p("data/inside.csv"), K::Csv,
       bi_path_error("les fichiers internes de l'application ne peuvent pas servir de source")},
      {p("user/r[1].csv"), K::Csv,
       bi_path_error("le chemin du fichier contient un caractère non pris en charge (*, ? ou [)")},
  };
  for (const auto& c : cases) {
    auto r = check_source_path(c.path, c.kind, ctx_);
    // Must stop the test here, since reading the error of a result that holds a value is
    // undefined.
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

}  // namespace
}  // namespace vx::bi
