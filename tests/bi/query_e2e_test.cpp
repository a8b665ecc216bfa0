// The query and source-description commands through the real executable and its headless
// transport, logged in, on files the tests write and grant.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// Builds the error object a refusal is compared with in full, so a changed wording, a changed kind
// or an extra field fails the test.
Json bi_error(const char* kind, const std::string& message) { return Json{{"kind", kind}, {"message", message}}; }

// Works on a copy: the caller's reply keeps its duration, which differs from run to run and so has
// no place in an exact text comparison.
Json without_duration(Json r) {
  if (r.is_object()) r.erase("duration_ms");
  return r;
}

// Fixture whose files are written once for the suite and only read by name in the tests. A test
// that reads one must grant it first; the few files that a single test needs are written by that
// test into the same folder.
class Queries : public SharedScriboSession {
 protected:
  // Static because the suite's set-up and tear-down are static and the tests share the one folder;
  // inline lets it be defined inside the class.
  static inline fs::path dir_;
  static void SetUpTestSuite() {
    SharedScriboSession::SetUpTestSuite();
    // The process id keeps two runs on the same machine apart. Ids are reused, so whatever an
    // interrupted run left under this name is removed before anything is written.
    dir_ = fs::temp_directory_path() / fmt::format("bi-e2e-{}", ::getpid());
    fs::remove_all(dir_);
    // Creates the parent folder as well, so this comes before the files. The entry itself is a
    // folder with a CSV name, for the case where only the extension looks right.
    fs::create_directories(dir_ / "dossier.csv");
    write_file(dir_ / "ventes.csv", "id,client\n1,Alice\n2,Bruno\n3,Chloé\n");
    std::string lines = "n,carre\n";
    // Each row holds a number and its square, so a row can be checked from its position: the
    // twentieth is 20,400, the last one a preview shows.
    for (int i = 1; i <= 1000; ++i) lines += fmt::format("{},{}\n", i, i * i);
    write_file(dir_ / "mille.csv", lines);
    // Taken as a glob pattern, this name would match x1.csv, written next with a different value.
    // SourceRefusals expects the brackets to be refused.
    write_file(dir_ / "x[1].csv", "a\n1\n");
    write_file(dir_ / "x1.csv", "a\n2\n");
    // The content is good CSV and .txt appears in the name, so only the final extension can be the
    // reason for the refusal.
    write_file(dir_ / "notes.txt.bak", "a\n1\n");
    // As a French spreadsheet saves it: semicolons, decimal commas, Latin-1 ("Créteil").
    write_file(dir_ / "francais.csv", "ville;montant;taux\nCr\xe9teil;12,5;0,1\nLyon;1 000,25;2\nNantes;3;0,5\n");
    // No header: the second column adds up to 2.5 + 3 + 4.25 = 9.75 when the decimal comma is
    // understood, the figure CsvOptionsDetectedOrGiven looks for.
    write_file(dir_ / "sans-entete.csv", "1;2,5\n2;3\n3;4,25\n");
    // One order a month, so a range from February to the end of March keeps Bruno and Chloé and
    // leaves Alice out.
    write_file(dir_ / "commandes.csv", "id,jour,client\n1,2024-01-05,Alice\n2,2024-02-10,Bruno\n3,2024-03-15,Chloé\n");
    // A Parquet file written by a bare engine.
    auto engine = bi::AnalyticsSession::open(bi::bi_engine_defaults());
    ASSERT_TRUE(engine.has_value());
    // Declared after the engine, so it is destroyed first, while the connection that produced the
    // result is still open.
    bi::ResultHandle r;
    const std::string copy = fmt::format(
        "COPY (SELECT * FROM (VALUES (1, 10.5), (2, 20.0), (3, 7.25)) v(id, montant)) TO '{}' (FORMAT parquet)",
        (dir_ / "montants.parquet").string());
    ASSERT_EQ(duckdb_query(engine->connection(), copy.c_str(), r.out()), DuckDBSuccess) << r.error();
  }
  // Undoes the set-up in reverse: the files go first, the shared session last.
  static void TearDownTestSuite() {
    fs::remove_all(dir_);
    SharedScriboSession::TearDownTestSuite();
  }
  // Gives the absolute path that file sources need; a bare relative name is refused, as
  // SourceRefusals shows.
  std::string p(const std::string& rel) { return (dir_ / rel).string(); }
  // Must run before a source names the file: a path that was not granted is answered with
  // PathNotAllowed, even if the file exists.
  void grant(const std::string& rel) { s().ok("cmd_fs_grant", {{"path", p(rel)}}); }
  // Wraps the request under "input", as the command expects, and hands back the reply's value;
  // refused() does the same for a request that must fail and hands back the error object.
  Json query(const Json& input) { return s().ok("cmd_bi_query", {{"input", input}}); }
  Json refused(const Json& input) { return s().err("cmd_bi_query", {{"input", input}}); }
};

TEST_F(Queries, SelectWithoutSources) {
  Json r = query({{"sql", "SELECT 42 AS x"}});
  // Compared as text rather than as JSON values, which also pins the order of the keys and the way
  // numbers are written.
  EXPECT_EQ(write_json(without_duration(r)),
            R"({"columns":[{"name":"x","data_type":"INTEGER"}],"rows":[[42]],"row_count":1,"truncated":false})");
  EXPECT_TRUE(r["duration_ms"].is_number_unsigned());
}

TEST_F(Queries, JoinsCsvParquetAndInline) {
  grant("ventes.csv");
  grant("montants.parquet");
  // Three ways to give a source in one request: an object, whose unknown key "extra" does no harm,
  // a positional array of kind, name and path, and inline rows. The spaces around "région" are
  // there to be trimmed, since the statement uses the bare name.
  Json sources = Json::array({Json{{"kind", "csv"}, {"name", "ventes"}, {"path", p("ventes.csv")}, {"extra", 1}},
                              Json::array({"parquet", "montants", p("montants.parquet")}),
                              Json{{"kind", "inline"},
                                   {"name", "regions"},
                                   {"columns", {"id", "  région  "}},
                                   {"rows", {{1, "Nord"}, {2, "Sud"}, {3, nullptr}}}}});
  // Ids 1 to 3 exist in all three sources, so the joins neither drop nor repeat a row. ORDER BY is
  // needed because a join promises no order, and the rows are compared as text.
  Json r = query({{"sources", sources},
                  {"sql",
                   "SELECT v.client, m.montant, r.\"région\" FROM ventes v JOIN montants m USING (id) "
                   "JOIN regions r USING (id) ORDER BY v.id"}});
  EXPECT_EQ(write_json(r["rows"]), R"([["Alice",10.5,"Nord"],["Bruno",20.0,"Sud"],["Chloé",7.25,null]])");
  EXPECT_EQ(r["columns"][2], (Json{{"name", "région"}, {"data_type", "VARCHAR"}}));
}

TEST_F(Queries, InlineNamingAndTyping) {
  // Two rows are enough to settle each column's name and type. Outer spaces are trimmed and inner
  // ones collapsed, the second "a" becomes a_2, and the empty name in fourth place becomes col_4.
  // 1 with 2.5 gives DOUBLE, 1 with "x" gives VARCHAR, and true with 0 gives VARCHAR too.
  // 2023-02-29 is no calendar date, so that column stays text where 2024-02-29 makes a DATE. A
  // column of nulls is VARCHAR.
  Json src{
      {"kind", "inline"},
      {"name", "Ventes_2024"},
      {"columns", {"  prix   unitaire ", "a", "a", "", "d", "t", "n"}},
      {"rows",
       {{1, 1, "2024-02-29", true, "2023-02-29", true, nullptr}, {2.5, "x", nullptr, nullptr, nullptr, 0, nullptr}}}};
  Json r = query({{"sources", {src}}, {"sql", "SELECT * FROM Ventes_2024"}});
  std::vector<std::string> cols;
  // Joins name and type into one string per column, so that a single comparison covers both and a
  // failure prints them side by side.
  for (const auto& c : r["columns"])
    cols.push_back(c["name"].get<std::string>() + ":" + c["data_type"].get<std::string>());
  EXPECT_EQ(cols, (std::vector<std::string>{"prix unitaire:DOUBLE", "a:VARCHAR", "a_2:DATE", "col_4:BOOLEAN",
                                            "d:VARCHAR", "t:VARCHAR", "n:VARCHAR"}));
  // The values follow the column's type, not the cell's: 1 comes back as 1.0 beside 2.5, and as
  // the text "1" beside "x".
  EXPECT_EQ(write_json(r["rows"]),
            R"([[1.0,"1","2024-02-29",true,"2023-02-29","true",null],[2.5,"x",null,null,null,"0",null]])");
  // The name begins with a digit. The pattern allows one letter or underscore plus up to 62 more
  // characters, 63 in all. The statement reads no source, so this also shows that sources are
  // checked even when unused.
  EXPECT_EQ(refused({{"sources", {{{"kind", "inline"}, {"name", "2024"}, {"columns", {"a"}}, {"rows", Json::array()}}}},
                     {"sql", "SELECT 1"}}),
            bi_error("InvalidInput", "nom de source invalide « 2024 » : attendu ^[A-Za-z_][A-Za-z0-9_]{0,62}$"));
  EXPECT_EQ(
      refused({{"sources", {{{"kind", "inline"}, {"name", "t"}, {"columns", {"a", "b"}}, {"rows", {{1, {2}}}}}}},
               {"sql", "SELECT 1"}}),
      bi_error("InvalidInput",
               "valeur non scalaire à la ligne 1, colonne 2 : seuls nombre, chaîne, booléen et null sont acceptés"));
}

TEST_F(Queries, SourceRefusals) {
  // Both files are granted so that their refusals can only come from the brackets and the
  // extension, not from a missing grant.
  grant("x[1].csv");
  grant("notes.txt.bak");
  auto csv = [](const std::string& path) {
    return Json::array({Json{{"kind", "csv"}, {"name", "t"}, {"path", path}}});
  };
  struct Case {
    Json sources;
    Json error;
  };
  // The order of the checks shows in the messages: /etc/passwd has no accepted extension either,
  // yet the answer is about the grant, which is therefore looked at first. The last case differs
  // only in letter case, because source names are compared as SQL compares identifiers, and the
  // message quotes the second spelling.
  std::vector<Case> cases = {
      {csv("ventes.csv"), bi_error("PathNotAllowed", "le chemin du fichier doit être absolu")},
      {csv(""), bi_error("InvalidInput", "chemin de fichier vide ou invalide")},
      {csv("/etc/passwd"),
       bi_error("PathNotAllowed", "fichier non autorisé : choisissez-le avec le sélecteur de fichiers")},
      // The grant refuses folders; a granted folder is refused as "not a file" (in-process tests).
      {csv(p("dossier.csv")),
       bi_error("PathNotAllowed", "fichier non autorisé : choisissez-le avec le sélecteur de fichiers")},
      {csv(p("notes.txt.bak")),
       bi_error("PathNotAllowed", "extension de fichier inattendue (attendu : csv, tsv, txt)")},
      {csv(p("x[1].csv")),
       bi_error("PathNotAllowed", "le chemin du fichier contient un caractère non pris en charge (*, ? ou [)")},
      {Json::array({Json{{"kind", "inline"}, {"name", "ventes"}, {"columns", {"a"}}, {"rows", Json::array()}},
                    Json{{"kind", "inline"}, {"name", "Ventes"}, {"columns", {"a"}}, {"rows", Json::array()}}}),
       bi_error("InvalidInput", "nom de source en double : « Ventes »")},
  };
  // One source over the limit. The paths are neither granted nor real, so getting the count's
  // message proves the count is checked before the paths.
  Json seventeen = Json::array();
  for (int i = 0; i < 17; ++i) seventeen.push_back(Json::array({"csv", fmt::format("s{}", i), "/nowhere"}));
  cases.push_back({seventeen, bi_error("InvalidInput", "trop de sources (17, maximum 16)")});
  // The size is rows times columns, not the values actually sent: 2001 empty rows under 1000
  // columns count as 2001000 cells, one row more than the 2000000 allowed.
  Json columns = Json::array();
  for (int i = 0; i < 1000; ++i) columns.push_back(fmt::format("c{}", i));
  Json rows = Json::array();
  for (int i = 0; i < 2001; ++i) rows.push_back(Json::array());
  cases.push_back({Json::array({Json{{"kind", "inline"}, {"name", "t"}, {"columns", columns}, {"rows", rows}}}),
                   bi_error("InvalidInput", "source trop volumineuse (2001000 cellules, maximum 2000000)")});
  for (const auto& c : cases) {
    // The failure text is cut at 200 characters, since the oversized source would otherwise fill
    // the output.
    EXPECT_EQ(refused({{"sources", c.sources}, {"sql", "SELECT * FROM t"}}), c.error)
        << write_json(c.sources).substr(0, 200);
  }
  // The limit itself is accepted. Source s0 holds 0 and s15 holds 15, so a sum of 15 shows that
  // the last of the sixteen was loaded.
  Json sixteen = Json::array();
  for (int i = 0; i < 16; ++i) {
    sixteen.push_back(Json{{"kind", "inline"}, {"name", fmt::format("s{}", i)}, {"columns", {"a"}}, {"rows", {{i}}}});
  }
  EXPECT_EQ(query({{"sources", sixteen},
                   {"sql", "SELECT sum(a) AS n FROM (SELECT a FROM s0 UNION ALL SELECT a FROM s15)"}})["rows"],
            Json::parse("[[15]]"));
}

TEST_F(Queries, AdmissionLockDownAndRowLimits) {
  struct Case {
    const char* sql;
    Json error;
  };
  // These are turned down as InvalidInput, with a message to match exactly. The INSERT names a
  // table that does not exist, yet the answer is about reading statements: the kind of statement
  // is judged before its names. A statement made only of a comment counts as empty.
  const std::vector<Case> cases = {
      {"SELECT 1; SELECT 2", bi_error("InvalidInput", "une seule instruction SQL est acceptée par requête")},
      {" -- rien", bi_error("InvalidInput", "la requête SQL est vide")},
      {"INSERT INTO t VALUES (1)",
       bi_error("InvalidInput", "seules les requêtes de lecture (SELECT ou WITH) sont acceptées")},
      {"SELECT * FROM duckdb_secrets()",
       bi_error("InvalidInput", "la fonction « duckdb_secrets » n'est pas autorisée dans une requête d'analyse")},
  };
  for (const auto& c : cases) EXPECT_EQ(refused({{"sql", c.sql}}), c.error) << c.sql;
  // Unlike duckdb_secrets above, reading a file from the statement is answered with kind Query;
  // only the kind is compared.
  Json passwd = refused({{"sql", "SELECT * FROM read_csv_auto('/etc/passwd')"}});
  EXPECT_EQ(passwd["kind"], "Query");
  Json parse = refused({{"sql", "SELECT (1"}});
  EXPECT_EQ(parse["kind"], "Query");
  EXPECT_NE(parse["message"].get<std::string>().find("Parser Error"), std::string::npos);
  // A placeholder with no value to bind is an error, not a null.
  EXPECT_EQ(refused({{"sql", "SELECT ?"}})["kind"], "Query");
  // A logging call built at run time escapes the name scan; the lock-down keeps it off the disk,
  // and the process goes on serving.
  const fs::path logs = dir_ / "journaux-sql";
  // The folder has to exist and be empty beforehand: is_empty throws on a missing path, and a
  // leftover file would look like a log.
  fs::create_directories(logs);
  // Uses call() and ignores the reply, because the statement may fail or succeed; what matters is
  // the disk afterwards. The doubled quotes are one level of SQL string inside another.
  s().call("cmd_bi_query", {{"input",
                             {{"sql",
                               "SELECT * FROM query('SELECT * FROM enable_' || 'logging(storage=''file'', "
                               "storage_path=''" +
                                   logs.string() + "'')')"}}}});
  EXPECT_TRUE(fs::is_empty(logs));
  EXPECT_EQ(query({{"sql", "SELECT 1 AS un"}})["rows"], Json::parse("[[1]]"));

  struct Limit {
    Json max_rows;
    std::size_t rows;
  };
  // Without max_rows the limit is 5000, 0 is raised to 1, 100000 is lowered to 50000, and 7 is
  // taken as it is. The range has 60000 rows, more than any of these, so the reply is truncated in
  // all four cases.
  for (const auto& l : {Limit{nullptr, 5000}, Limit{0, 1}, Limit{100000, 50000}, Limit{7, 7}}) {
    Json input{{"sql", "SELECT * FROM range(60000)"}};
    // A null limit stands for leaving the key out, which is how the default is reached.
    if (!l.max_rows.is_null()) input["max_rows"] = l.max_rows;
    Json r = query(input);
    EXPECT_EQ(r["row_count"], l.rows);
    EXPECT_EQ(r["rows"].size(), l.rows);
    EXPECT_EQ(r["truncated"], true);
  }
  // Values a JSON number cannot carry exactly come back as strings: 9007199254740992 is 2^53, one
  // past the largest integer a double keeps apart from its neighbours, the UHUGEINT is 2^128 - 1,
  // and infinity has no JSON form.
  Json values = query({{"sql",
                        "SELECT 9007199254740992::BIGINT AS big, 'inf'::DOUBLE AS f, "
                        "340282366920938463463374607431768211455::UHUGEINT AS u, DATE '2024-02-29' AS d"}});
  EXPECT_EQ(write_json(values["rows"]),
            R"([["9007199254740992","inf","340282366920938463463374607431768211455","2024-02-29"]])");
}

// A CSV file is read as it was written: its separator, decimal comma, header and encoding found
// when left out, or taken as given.
// A seed set by one statement would stay with the engine kept for the next ones, of this
// dashboard or of another over the same sources: random() would give what an earlier statement
// chose. setseed is refused; random() goes on giving values of its own.
TEST_F(Queries, NoStatementSetsTheSeedOfTheNext) {
  grant("ventes.csv");
  const Json sources = Json::array({Json::array({"csv", "ventes", p("ventes.csv")})});
  const Json refusal =
      bi_error("InvalidInput", "la fonction « setseed » n'est pas autorisée dans une requête d'analyse");
  std::vector<Json> drawn;
  // Two rounds over the same two source lists, none and one file, so that a later round can meet
  // an engine kept from the earlier one. In each pass the refused setseed comes just before the
  // draw it would have fixed.
  for (int round = 0; round < 2; ++round) {
    for (const Json& from : {Json::array(), sources}) {
      EXPECT_EQ(refused({{"sources", from}, {"sql", "SELECT setseed(0.123) AS s"}}), refusal);
      drawn.push_back(query({{"sources", from}, {"sql", "SELECT random() AS r"}})["rows"][0][0]);
    }
  }
  // The draws alternate between the two lists, so 0 and 2 share one list, and 1 and 3 the other. A
  // seed that had taken hold would make a pair equal.
  ASSERT_EQ(drawn.size(), 4u);
  EXPECT_NE(drawn[0], drawn[2]);
  EXPECT_NE(drawn[1], drawn[3]);
}

TEST_F(Queries, CsvOptionsDetectedOrGiven) {
  grant("francais.csv");
  grant("sans-entete.csv");
  // Null options leave the key out altogether, which asks for detection; otherwise only the
  // options given are fixed.
  auto csv = [&](const std::string& rel, Json options) {
    Json src{{"kind", "csv"}, {"name", "t"}, {"path", p(rel)}};
    if (!options.is_null()) src["options"] = std::move(options);
    return src;
  };
  // The sum 0.1 + 2 + 0.5 = 2.6 needs the decimal comma, and "Créteil", first in order, needs the
  // Latin-1 bytes decoded. The count of 3 shows that the header was not taken for data.
  Json r = query({{"sources", {csv("francais.csv", nullptr)}},
                  {"sql", "SELECT sum(taux) AS taux, min(ville) AS premiere, count(*) AS n FROM t"}});
  EXPECT_EQ(write_json(r["rows"]), R"([[2.6,"Créteil",3]])");
  // "1 000,25" is not a number in any reading: that column stays text, the others are numbers.
  EXPECT_EQ(r["columns"][0]["data_type"], "DOUBLE");
  // Describing the source reports what detection settled on, with all four options filled in
  // although none was given.
  Json d = s().ok("cmd_bi_describe_source", {{"source", csv("francais.csv", nullptr)}});
  EXPECT_EQ(d["csv"], (Json{{"delimiter", ";"}, {"decimal", ","}, {"header", true}, {"encoding", "latin-1"}}));
  // A null "rows" marks a case that must fail; otherwise it is the exact text of the rows.
  struct Case {
    const char* file;
    Json options;
    const char* sql;
    const char* rows;
  };
  // Without a header the columns are named column0 and column1 by position, so the first statement
  // only works if the missing header was detected.
  const std::vector<Case> cases = {
      {"sans-entete.csv", nullptr, "SELECT sum(column1) FROM t", "[[9.75]]"},
      {"sans-entete.csv",
       {{"header", false}, {"decimal", ","}},
       "SELECT sum(column0), sum(column1) FROM t",
       "[[6,9.75]]"},
      // Read with a header it does not have, its first row names the columns.
      {"sans-entete.csv", {{"header", true}}, "SELECT count(*) FROM t", "[[2]]"},
      // Given as the point, the comma stays in the text.
      {"francais.csv", {{"decimal", "."}}, "SELECT typeof(taux) FROM t LIMIT 1", R"([["VARCHAR"]])"},
      {"francais.csv", {{"encoding", "utf-8"}}, "SELECT 1", nullptr},
  };
  for (const auto& c : cases) {
    Json input{{"sources", {csv(c.file, c.options)}}, {"sql", c.sql}};
    auto reply = s().call("cmd_bi_query", {{"input", input}});
    if (c.rows == nullptr) {
      // Latin-1 bytes read as UTF-8: the engine's refusal, not rows read wrong.
      EXPECT_FALSE(reply.ok) << reply.raw;
      continue;
    }
    ASSERT_TRUE(reply.ok) << c.file << " " << write_json(c.options) << ": " << reply.raw;
    EXPECT_EQ(write_json(reply.value["rows"]), c.rows) << c.file << " " << write_json(c.options);
  }
  // An encoding the engine does not know is an error of kind Query, not a fall back to detection.
  EXPECT_EQ(refused({{"sources", {csv("francais.csv", {{"encoding", "ebcdic"}})}}, {"sql", "SELECT 1"}})["kind"],
            "Query");
}

// A file that begins with UTF-8's byte order mark is UTF-8 whatever its later bytes: its first
// column is named without the mark and its accents read right, and one Latin-1 byte far past
// the sample is refused with its line, not the whole file read as Latin-1. A file wider than a
// source may be is refused before the reader tries it, with the most it may have.
TEST_F(Queries, CsvByteOrderMarkAndWidthBounds) {
  // Split into two literals because a hex escape takes as many hex digits as follow: written
  // together, the "a" of the header would become part of the last escape.
  std::string marked =
      "\xEF\xBB\xBF"
      "a,ville\n";
  for (int i = 1; i <= 40000; ++i) marked += fmt::format("{},Créteil\n", i);
  write_file(dir_ / "marque.csv", marked);
  write_file(dir_ / "marque-fautive.csv", marked + "40001,Cr\xe9teil\n");
  // A single line of 100000 names, five times the 20000 columns a source may have.
  std::string wide;
  for (int c = 0; c < 100000; ++c) wide += fmt::format("{}c{}", c ? "," : "", c);
  write_file(dir_ / "large.csv", wide + "\n");
  for (const char* f : {"marque.csv", "marque-fautive.csv", "large.csv"}) grant(f);
  auto source = [&](const char* f) { return Json{{"kind", "csv"}, {"name", "t"}, {"path", p(f)}}; };

  // If the mark were kept, the first column's name would start with three more bytes and differ
  // from "a".
  Json d = s().ok("cmd_bi_describe_source", {{"source", source("marque.csv")}});
  EXPECT_EQ(d["columns"][0]["name"], "a");
  EXPECT_EQ(d["csv"]["encoding"], "utf-8");
  Json r = query({{"sources", {source("marque.csv")}}, {"sql", "SELECT min(ville), count(*) FROM t"}});
  EXPECT_EQ(write_json(r["rows"]), R"([["Créteil",40000]])");

  EXPECT_EQ(s().err("cmd_bi_describe_source", {{"source", source("marque-fautive.csv")}}),
            bi_error("InvalidInput",
                     "ce fichier CSV commence par la marque de l'UTF-8, mais sa ligne 40002 contient l'octet 0xE9, qui "
                     "n'est pas de l'UTF-8 : corrigez cette ligne ou enregistrez le fichier en UTF-8"));
  const Json too_wide = bi_error("InvalidInput", "ce fichier CSV a 100000 colonnes : une source en a au plus 20000");
  EXPECT_EQ(s().err("cmd_bi_describe_source", {{"source", source("large.csv")}}), too_wide);
  // The statement does not read the source, yet it gets the same refusal as the description.
  EXPECT_EQ(refused({{"sources", {source("large.csv")}}, {"sql", "SELECT 1"}}), too_wide);
  // A file exactly as wide as a source may be is read: EngineChild.WideFilesAreRead.
}

// A dashboard's named values go to the statement as values of their type, never as its text.
TEST_F(Queries, ParametersAreBoundAsValues) {
  grant("commandes.csv");
  const Json sources = Json::array({Json::array({"csv", "commandes", p("commandes.csv")})});
  // Sends the same source with each statement and returns the raw reply, so that one helper serves
  // both the accepted and the refused cases; on a refusal, value holds the error object.
  auto with = [&](const std::string& sql, Json params) {
    return s().call("cmd_bi_query", {{"input", {{"sources", sources}, {"sql", sql}, {"params", std::move(params)}}}});
  };
  const std::string between = "SELECT client FROM commandes WHERE jour BETWEEN $debut AND $fin ORDER BY id";
  // Parameters are named without the dollar sign that marks them in the statement. Both ends of
  // BETWEEN are included, and 2024-01-05 falls before the first.
  auto r = with(between, {{{"name", "debut"}, {"type", "date"}, {"value", "2024-02-01"}},
                          {{"name", "fin"}, {"type", "date"}, {"value", "2024-03-31"}}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(write_json(r.value["rows"]), R"([["Bruno"],["Chloé"]])");
  // The same two dates as one range, each end where the statement names it.
  r = with("SELECT client FROM commandes WHERE jour BETWEEN $periode_debut AND $periode_fin ORDER BY id",
           {{{"name", "periode"}, {"type", "date_range"}, {"value", "2024-02-01/2024-03-31"}}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(write_json(r.value["rows"]), R"([["Bruno"],["Chloé"]])");
  // Typed in, or picked from a list the dashboard's author wrote, hostile text is only a value.
  const std::vector<std::string> hostiles = {"'; DROP TABLE commandes; --", "Alice' OR '1'='1", "x\"; SELECT 1; --"};
  for (const auto& hostile : hostiles) {
    // For the choice, the hostile text is itself in the list, so it passes the check on choices
    // and really reaches the binding.
    for (const Json& param :
         {Json{{"name", "client"}, {"type", "text"}, {"value", hostile}},
          Json{{"name", "client"}, {"type", "choice"}, {"value", hostile}, {"choices", hostiles}}}) {
      r = with("SELECT id FROM commandes WHERE client = $client", Json::array({param}));
      ASSERT_TRUE(r.ok) << write_json(param) << ": " << r.raw;
      EXPECT_EQ(r.value["rows"], Json::array()) << write_json(param);
      // A plain count afterwards: all three orders are still there, and the session still answers.
      r = with("SELECT count(*) AS n FROM commandes", Json::array());
      EXPECT_EQ(r.value["rows"], Json::parse("[[3]]")) << write_json(param);
    }
  }
  r = with(
      "SELECT id FROM commandes WHERE client = $client",
      {{{"name", "client"}, {"type", "choice"}, {"value", "Bruno"}, {"choices", Json::array({"Alice", "Bruno"})}}});
  EXPECT_EQ(write_json(r.value["rows"]), "[[2]]") << r.raw;
  // The number travels as text and is compared as a number: ids 2 and 3 are above 1.5.
  r = with("SELECT id FROM commandes WHERE id > $seuil", {{{"name", "seuil"}, {"type", "number"}, {"value", "1.5"}}});
  EXPECT_EQ(write_json(r.value["rows"]), "[[2],[3]]") << r.raw;
  struct Refusal {
    const char* sql;
    Json params;
    const char* message;
  };
  // All are refused with kind Query and a message naming the parameter. A positional $1 is refused
  // even with a parameter called "1", a choice without a list has no valid value, and a range
  // binds only through its _debut and _fin names. A range with an empty end fails where the
  // statement names that end, while a reversed one fails even if only its start is used.
  const std::vector<Refusal> refusals = {
      {"SELECT $1",
       {{{"name", "1"}, {"type", "text"}, {"value", "x"}}},
       "le paramètre n° 1 n'a pas de nom : écrivez $nom, nom étant un paramètre du tableau de bord"},
      {"SELECT $absent",
       {{{"name", "autre"}, {"type", "text"}, {"value", "x"}}},
       "le paramètre $absent n'a pas de valeur : ajoutez-le aux paramètres du tableau de bord"},
      {"SELECT $d",
       {{{"name", "d"}, {"type", "date"}, {"value", "2024-02-30"}}},
       "la valeur « 2024-02-30 » du paramètre $d n'est pas une date (AAAA-MM-JJ)"},
      {"SELECT $n",
       {{{"name", "n"}, {"type", "number"}, {"value", "1; DROP"}}},
       "la valeur « 1; DROP » du paramètre $n n'est pas un nombre"},
      {"SELECT $t",
       {{{"name", "t"}, {"type", "sql"}, {"value", "1"}}},
       "la valeur du paramètre $t (sql) n'a pas pu être liée à la requête"},
      // A value sent beside a list it is not part of is refused, not bound.
      {"SELECT $c",
       {{{"name", "c"}, {"type", "choice"}, {"value", "Alice' OR '1'='1"}, {"choices", Json::array({"Alice"})}}},
       "la valeur « Alice' OR '1'='1 » du paramètre $c n'est pas l'un de ses choix"},
      {"SELECT $c",
       {{{"name", "c"}, {"type", "choice"}, {"value", "Alice"}}},
       "la valeur « Alice » du paramètre $c n'est pas l'un de ses choix"},
      {"SELECT $p",
       {{{"name", "p"}, {"type", "date_range"}, {"value", "2024-01-01/2024-02-01"}}},
       "la période $p se lie par ses deux dates : écrivez $p_debut et $p_fin"},
      {"SELECT $p_debut, $p_fin",
       {{{"name", "p"}, {"type", "date_range"}, {"value", "2024-01-01/"}}},
       "le paramètre $p_fin n'a pas de valeur : choisissez la fin de la période $p"},
      {"SELECT $p_debut",
       {{{"name", "p"}, {"type", "date_range"}, {"value", "2024-03-01/2024-01-01"}}},
       "la période $p finit le 2024-01-01 avant de commencer le 2024-03-01"},
      {"SELECT $p_milieu",
       {{{"name", "p"}, {"type", "date_range"}, {"value", "2024-01-01/2024-02-01"}}},
       "le paramètre $p_milieu n'a pas de valeur : ajoutez-le aux paramètres du tableau de bord"},
  };
  for (const auto& c : refusals) {
    r = with(c.sql, c.params);
    EXPECT_FALSE(r.ok) << c.sql;
    EXPECT_EQ(r.value, bi_error("Query", c.message)) << c.sql;
  }
}

TEST_F(Queries, DescribeSources) {
  grant("mille.csv");
  Json inline_src{
      {"kind", "inline"}, {"name", "trois"}, {"columns", {"a", "b"}}, {"rows", {{1, "x"}, {2, "y"}, {3, nullptr}}}};
  // The whole reply is compared as text, which also shows that an inline source has no "csv" entry
  // and that its integers are BIGINT.
  Json d = s().ok("cmd_bi_describe_source", {{"source", inline_src}});
  EXPECT_EQ(write_json(d),
            R"({"name":"trois","columns":[{"name":"a","data_type":"BIGINT"},{"name":"b","data_type":"VARCHAR"}],)"
            R"("row_count":3,"preview_rows":[[1,"x"],[2,"y"],[3,null]]})");
  // The count covers the whole file while the preview stops at 20 rows, so the last one shown is
  // 20 and its square.
  Json m = s().ok("cmd_bi_describe_source", {{"source", {"csv", "mille", p("mille.csv")}}});
  EXPECT_EQ(m["row_count"], 1000);
  EXPECT_EQ(m["preview_rows"].size(), 20u);
  EXPECT_EQ(m["preview_rows"][19], Json::parse("[20,400]"));
  // The name fits the allowed pattern and the file is granted, so only the reserved word can cause
  // the refusal.
  EXPECT_EQ(s().err("cmd_bi_describe_source", {{"source", {"csv", "select", p("mille.csv")}}}),
            bi_error("InvalidInput", "nom de source réservé par SQL : « select »"));
}

// Two queries run at once; the third starts when one ends, and its duration leaves the wait out.
TEST_F(Queries, ThirdConcurrentQueryWaitsForAPermit) {
  // The filter on a hash has to be worked out row by row, which keeps the count from being read
  // off the size of the range and makes the statement last long enough to time.
  const Json heavy{{"sql", "SELECT count(*) AS n FROM range(400000000) t(i) WHERE hash(i) % 7 = 3"}};
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<long> ids;
  // All three are sent before any reply is awaited; waiting inside this loop would run them one
  // after another.
  for (int i = 0; i < 3; ++i) ids.push_back(s().client().send("cmd_bi_query", {{"input", heavy}}));
  std::vector<double> wall;
  std::vector<double> work;
  for (long id : ids) {
    auto r = s().client().wait(id, std::chrono::seconds(120));
    ASSERT_TRUE(r.ok) << r.raw;
    // Measured from the common start, so it includes any wait for a permit, whereas duration_ms is
    // the time the server reports for the query itself.
    wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    work.push_back(r.value["duration_ms"].get<double>());
  }
  std::sort(wall.begin(), wall.end());
  const double slowest_work = *std::max_element(work.begin(), work.end());
  const double fastest_work = *std::min_element(work.begin(), work.end());
  // The last reply came after two rounds of work, yet no query's own time holds the wait.
  EXPECT_GT(wall[2], 1.6 * fastest_work) << wall[2] << " " << fastest_work;
  // Say a query takes 1 s: two end at 1 s and the third at 2 s, so 2 > 1.6 and 1 < 1.6 both hold.
  // With all three running at once the last reply would come at about 1 s and fail the first
  // check; with the wait counted, the slowest would report 2 s and fail this one.
  EXPECT_LT(slowest_work, 0.8 * wall[2]) << slowest_work << " " << wall[2];
}

TEST_F(Queries, RealTimeoutAfterThirtySeconds) {
  // At a billion rows a second this range would still take more than a day, so the statement can
  // only end by being interrupted. The test therefore lasts about as long as the real limit.
  Json r = refused({{"sql", "SELECT count(*) FROM range(100000000000000) t(i) WHERE hash(i) % 7 = 3"}});
  EXPECT_EQ(r, bi_error("Timeout", "la requête a dépassé le délai maximal de 30 s et a été interrompue"));
}

}  // namespace
}  // namespace vx::test
