#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bi/engine/duckdb_capi.hpp"
#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"
#include "bi/sql/admission.hpp"
#include "bi/sql/probe.hpp"
#include "engine_fixture.hpp"

namespace vx::bi {
namespace {

constexpr const char* kMany = "une seule instruction SQL est acceptée par requête";
constexpr const char* kEmpty = "la requête SQL est vide";
constexpr const char* kNotRead = "seules les requêtes de lecture (SELECT ou WITH) sont acceptées";

struct Gate1Case {
  std::string text;
  std::optional<std::string> admitted;  // else the refusal
  std::string refusal;
};

std::vector<Gate1Case> gate1_cases() {
  return {
      {"SELECT 1;", "SELECT 1", ""},
      {"SELECT 1 ;; -- fin", "SELECT 1", ""},
      {"SELECT 1; SELECT 2", std::nullopt, kMany},
      {"SELECT ';' AS x", "SELECT ';' AS x", ""},
      {"SELECT $$a;b$$", "SELECT $$a;b$$", ""},
      {"SELECT $tag$a;$$;b$tag$", "SELECT $tag$a;$$;b$tag$", ""},
      {"SELECT 1; /* note */", "SELECT 1", ""},
      {";", std::nullopt, kEmpty},
      {"  -- rien", std::nullopt, kEmpty},
      {"/* */", std::nullopt, kEmpty},
      {"", std::nullopt, kEmpty},
      {" ; ; /* a */ ;", std::nullopt, kEmpty},
      {"/* a /* b */ c */ SELECT 1", "/* a /* b */ c */ SELECT 1", ""},
      {"/* a /* b */ ; */ SELECT 1", "/* a /* b */ ; */ SELECT 1", ""},
      {"SELECT E'it\\'s'", "SELECT E'it\\'s'", ""},
      {"SELECT E'it\\'s'; SELECT 2", std::nullopt, kMany},
      {"SELECT 'it''s;'", "SELECT 'it''s;'", ""},
      {"SELECT \"a;\"\"b\" FROM t", "SELECT \"a;\"\"b\" FROM t", ""},
      {"SELECT 'never closed; SELECT 2", "SELECT 'never closed; SELECT 2", ""},
      {"SELECT 1 -- x; SELECT 2", "SELECT 1 -- x; SELECT 2", ""},
      {"SELECT 1\n; \v", std::nullopt, kMany},  // vertical tab is a token
      {"\n\t SELECT 1 \u00a0;", "SELECT 1", ""},  // U+00A0 is White_Space, trimmed
  };
}

TEST(SqlAdmission, SingleStatementGate) {
  for (const auto& c : gate1_cases()) {
    auto r = validate_single_statement(c.text);
    if (c.admitted) {
      ASSERT_TRUE(r.has_value()) << c.text << " -> " << r.error().message;
      EXPECT_EQ(*r, *c.admitted) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error(), BiError::invalid_input(c.refusal)) << c.text;
    }
  }
}

TEST(SqlAdmission, EscapeStringsOnlyAfterAWordBoundary) {
  // In xE'a\' the backslash is an ordinary byte: the literal ends at the second quote, so the
  // terminator after it is real.
  EXPECT_EQ(validate_single_statement("SELECT xE'a\\'; SELECT 2").error().message, kMany);
  // E'a\'; ...: the escaped quote keeps the literal open to the end.
  EXPECT_TRUE(validate_single_statement("SELECT E'a\\'; SELECT 2").has_value());
  EXPECT_TRUE(validate_single_statement("E'x\\';y'").has_value());
  // $1$ is a parameter then text, not a dollar quote; a$$ is not an opening either.
  EXPECT_EQ(validate_single_statement("SELECT $1$; SELECT 2").error().message, kMany);
  EXPECT_EQ(validate_single_statement("SELECT a$$; SELECT 2").error().message, kMany);
  EXPECT_TRUE(validate_single_statement("SELECT $é$;$é$").has_value());
}

TEST(SqlAdmission, SizeBoundComesFirst) {
  std::string exact = "SELECT 1" + std::string(kMaxStatementBytes - 8, ' ');
  ASSERT_EQ(exact.size(), 200000u);
  EXPECT_EQ(*validate_single_statement(exact), "SELECT 1");
  std::string over = exact + " ";
  EXPECT_EQ(validate_single_statement(over).error(),
            BiError::invalid_input("requête trop longue (200001 octets, maximum 200000)"));
}

TEST(SqlAdmission, BlockCommentsNest) {
  const std::string t = "/* a /* b */ c */x";
  EXPECT_EQ(skip_block_comment(t.data(), t.size(), 0), t.size() - 1);
  const std::string open = "/* a /* b */";
  EXPECT_EQ(skip_block_comment(open.data(), open.size(), 0), open.size());
}

TEST(SqlAdmission, ReadOnlyGate) {
  struct Case {
    const char* sql;
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases = {
      {"select * from t", std::nullopt},
      {"  /* x */ WITH a AS (SELECT 1) SELECT * FROM a", std::nullopt},
      {"-- c\nSeLeCt 1", std::nullopt},
      {"SELECT(1)", std::nullopt},
      {"INSERT INTO t VALUES (1)", kNotRead},
      {"(SELECT 1)", kNotRead},
      {"SELECT1", kNotRead},
      {"WITH_x AS (SELECT 1) SELECT 1", kNotRead},
      {"SELECTé", kNotRead},
      {"VALUES (1)", kNotRead},
      {"FROM t", kNotRead},
      {"PIVOT t ON x", kNotRead},
      {"SHOW TABLES", kNotRead},
      {"DESCRIBE t", kNotRead},
      {"EXPLAIN SELECT 1", kNotRead},
      {"CALL enable_logging()", kNotRead},
      {"SELECT * FROM duckdb_secrets()",
       "la fonction « duckdb_secrets » n'est pas autorisée dans une requête d'analyse"},
      {"select 'write_log'", "la fonction « write_log » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT * FROM Enable_Logging()",
       "la fonction « enable_logging » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT 1 /* truncate_duckdb_logs */",
       "la fonction « truncate_duckdb_logs » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT my_disable_logging_x", "la fonction « disable_logging » n'est pas autorisée dans une requête d'analyse"},
      // SQL built at run time escapes the name scan: the functions that run it are refused as calls.
      {"SELECT * FROM query('SELECT * FROM enable_' || 'logging()')",
       "la fonction « query » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT * FROM main.QUERY /* c */ ('SELECT 1')",
       "la fonction « query » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT * FROM \"Query\"('SELECT 1')", "la fonction « query » n'est pas autorisée dans une requête d'analyse"},
      {"WITH a AS (SELECT 't' AS n) SELECT * FROM query_table('t')",
       "la fonction « query_table » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT * FROM json_execute_serialized_sql(json_serialize_sql('SELECT 1'))",
       "la fonction « json_execute_serialized_sql » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT 'query(1)' AS query, query FROM t WHERE \"query\" > 1", std::nullopt},
      {"SELECT $$query($$ AS a, E'\\' query(' AS b, my_query(1), query_x(2)", std::nullopt},
      {"SELECT json_serialize_sql('SELECT 1') AS plan", std::nullopt},
      // A seed would outlive its statement in a kept session.
      {"SELECT setseed(0.123)", "la fonction « setseed » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT main.SetSeed /* c */ (0.5), random()",
       "la fonction « setseed » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT \"setseed\"(0.5)", "la fonction « setseed » n'est pas autorisée dans une requête d'analyse"},
      {"SELECT 'setseed(1)' AS setseed, setseed FROM t", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = ensure_read_only(c.sql);
    if (!c.refusal) {
      EXPECT_TRUE(r.has_value()) << c.sql << " -> " << r.error().message;
    } else {
      ASSERT_FALSE(r.has_value()) << c.sql;
      EXPECT_EQ(r.error(), BiError::invalid_input(*c.refusal)) << c.sql;
    }
  }
}

// The characters the engine separates words with, as its parser and its pass over Unicode spaces
// take them, and comments (a line comment ends at a carriage return too).
const std::vector<std::string>& engine_separators() {
  static const std::vector<std::string> all = {
      " ",      "\t",     "\n",     "\r",     "\f",     "\u00a0",  "\u2000", "\u2001", "\u2002",
      "\u2003", "\u2004", "\u2005", "\u2006", "\u2007", "\u2008",  "\u2009", "\u200a", "\u200b",
      "\u202f", "\u205f", "\u2060", "\u3000", "\ufeff", "/* c */", "-- c\n", "-- c\r", "\u00a0/**/\u3000",
  };
  return all;
}

TEST(SqlAdmission, DynamicSqlBehindAnySeparatorTheEngineSeesIsRefused) {
  for (const std::string fn : {"query", "query_table", "json_execute_serialized_sql"}) {
    for (const auto& sep : engine_separators()) {
      const std::string sql = "SELECT * FROM " + fn + sep + "('SELECT 42 AS x')";
      auto admitted = validate_single_statement(sql);
      ASSERT_TRUE(admitted.has_value()) << sql;
      auto r = ensure_read_only(*admitted);
      EXPECT_EQ(r, std::unexpected(BiError::invalid_input("la fonction « " + fn +
                                                          " » n'est pas autorisée dans une requête d'analyse")))
          << testing::PrintToString(sql);
    }
  }
  // Not separators for the engine: a character that is White_Space for Unicode but not for it,
  // and one that its pass leaves alone inside what it takes for a quoted text.
  for (const std::string sql : {"SELECT query\u0085(1)", "SELECT /* ' */ query\u00a0('SELECT 42 AS x') -- '"}) {
    EXPECT_TRUE(ensure_read_only(sql).has_value()) << sql;
  }
}

TEST(SqlAdmission, TheEngineViewReplacesSpacesWhereTheEngineDoes) {
  struct Case {
    const char* text;
    const char* view;
  };
  const Case cases[] = {
      {"SELECT\u00a01", "SELECT 1"},
      {"SELECT\u2003\u3000x", "SELECT  x"},
      {"SELECT '\u00a0' AS \"\u00a0\"\u00a0", "SELECT '\u00a0' AS \"\u00a0\"\u00a0"},  // quoted, and the last two bytes
      {"SELECT $$\u00a0$$, $a\u00a0$x$a\u00a0$\u00a0", "SELECT $$\u00a0$$, $a\u00a0$x$a\u00a0$\u00a0"},
      {"SELECT $_\u00a0$ 1 $_\u00a0$ ", "SELECT $_ $ 1 $_ $ "},  // '_' opens no tag for that pass
      {"SELECT 1 -- \u00a0\r\u00a0 ", "SELECT 1 -- \u00a0\r  "},
      {"SELECT /* ' */ \u00a0 ' \u00a0 ", "SELECT /* ' */ \u00a0 '   "},
      {"SELECT E'\\'\u00a0' ", "SELECT E'\\' ' "},  // nor does a backslash escape a quote
  };
  for (const auto& c : cases) EXPECT_EQ(engine_view(c.text), c.view) << c.text;
}

class SqlAdmissionEngine : public test::EngineTest {};

// The engine as the oracle: a statement the gates admit never runs dynamic SQL, whatever the
// separator, and the same statement written with a plain space does run it (so the case tests
// something).
TEST_F(SqlAdmissionEngine, NoAdmittedStatementRunsDynamicSql) {
  auto s = test::open_session();
  auto runs_42 = [&](const std::string& sql) {
    auto r = run_statement(s.session, s.watchdog, sql, 1);
    return r.has_value() && !r->rows.empty() && r->rows[0].size() == 1 && r->rows[0][0] == 42;
  };
  ASSERT_TRUE(runs_42("SELECT * FROM query ('SELECT 42 AS x')"));
  std::vector<std::string> texts;
  for (const auto& sep : engine_separators()) {
    texts.push_back("SELECT * FROM query" + sep + "('SELECT 42 AS x')");
    texts.push_back("SELECT" + sep + "* FROM query" + sep + "('SELECT 42 AS x')" + sep);
  }
  texts.push_back("SELECT /* ' */ * FROM query\u00a0('SELECT 42 AS x') -- '");
  texts.push_back("SELECT * FROM query\v('SELECT 42 AS x')");
  texts.push_back("SELECT * FROM query\u0085('SELECT 42 AS x')");
  for (const auto& sql : texts) {
    auto admitted = validate_single_statement(sql);
    const bool passes = admitted.has_value() && ensure_read_only(*admitted).has_value();
    EXPECT_FALSE(passes && runs_42(*admitted)) << testing::PrintToString(sql);
  }
}

// The engine's own parser is the oracle: gate 1 admits exactly the texts it splits into one
// statement (or fails to parse), and calls empty those it finds none in.
TEST_F(SqlAdmissionEngine, SingleStatementGateAgreesWithTheEngineParser) {
  auto s = test::open_session(std::chrono::seconds(30), {}, false);
  for (const auto& c : gate1_cases()) {
    if (c.text.find('\v') != std::string::npos) continue;  // the engine's lexer treats VT as blank
    ExtractedHandle ex;
    const idx_t n = duckdb_extract_statements(s.session.connection(), c.text.c_str(), ex.out());
    const bool parse_error = n == 0 && duckdb_extract_statements_error(ex.get()) != nullptr;
    if (parse_error) {
      EXPECT_TRUE(c.admitted.has_value()) << c.text;
      continue;
    }
    if (c.admitted) {
      EXPECT_EQ(n, 1u) << c.text;
    } else if (c.refusal == kMany) {
      EXPECT_GE(n, 2u) << c.text;
    } else {
      EXPECT_EQ(n, 0u) << c.text;
    }
  }
}

TEST_F(SqlAdmissionEngine, ProbeProvesParsingWithoutRunning) {
  auto s = test::open_session();
  // Parses: admitted, although running it would fail.
  EXPECT_TRUE(probe_parse(s.session, s.watchdog, "SELECT error('boom')").has_value());
  EXPECT_TRUE(probe_parse(s.session, s.watchdog, "SELECT * FROM no_such_table").has_value());
  // Does not parse: the engine's parse message for the statement alone.
  ExtractedHandle ex;
  ASSERT_EQ(duckdb_extract_statements(s.session.connection(), "SELECT (1", ex.out()), 0u);
  const std::string expected = duckdb_extract_statements_error(ex.get());
  auto r = probe_parse(s.session, s.watchdog, "SELECT (1");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), (BiError{BiError::Kind::Query, expected}));
  EXPECT_NE(expected.find("Parser Error"), std::string::npos) << expected;
  EXPECT_EQ(r.error().message.find("bi_probe_"), std::string::npos);
}

TEST(SqlAdmission, ProbeLabelsAreFresh) {
  const auto a = probe_label(), b = probe_label();
  EXPECT_NE(a, b);
  ASSERT_EQ(a.size(), 9u + 32u);
  EXPECT_EQ(a.rfind("bi_probe_", 0), 0u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 9), std::string::npos);
}

}  // namespace
}  // namespace vx::bi
