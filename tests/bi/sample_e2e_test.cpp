// The sample data set through the real executable: its counts and ranges, queryable without a
// grant, the same bytes on every run, and a final file that cannot be replaced.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

TEST(SampleWithoutSession, AnswersSessionRequiredAndWritesNothing) {
  ScriboSession s(false);
  EXPECT_EQ(s.err("cmd_bi_create_sample"), Json({{"kind", "SessionRequired"}}));
  EXPECT_FALSE(fs::exists(s.data_dir() / "exemples"));
}

class Sample : public SharedScriboSession {};

TEST_F(Sample, GeneratesTheSameQueryableFilesEveryRun) {
  // Two at once: both fine (one waits for the other's generation).
  const long a = s().client().send("cmd_bi_create_sample");
  const long b = s().client().send("cmd_bi_create_sample");
  auto ra = s().client().wait(a, std::chrono::seconds(120));
  auto rb = s().client().wait(b, std::chrono::seconds(120));
  ASSERT_TRUE(ra.ok) << ra.raw;
  ASSERT_TRUE(rb.ok) << rb.raw;
  EXPECT_EQ(ra.value, rb.value);
  const Json& r = ra.value;
  EXPECT_EQ(r["sales_rows"], 600000);
  EXPECT_EQ(r["products_rows"], 240);
  const fs::path dir = r["dir"].get<std::string>();
  EXPECT_EQ(dir, s().data_dir() / "exemples" / "analyse");
  EXPECT_EQ(r["sales_csv"], (dir / "ventes.csv").string());
  EXPECT_EQ(r["products_parquet"], (dir / "produits.parquet").string());
  const std::string csv = read_file(dir / "ventes.csv");
  const std::string parquet = read_file(dir / "produits.parquet");

  Json sources = Json::array(
      {Json::array({"csv", "ventes", r["sales_csv"]}), Json::array({"parquet", "produits", r["products_parquet"]})});
  Json q = s().ok("cmd_bi_query", {{"input",
                                    {{"sources", sources},
                                     {"sql",
                                      "SELECT count(*), count(DISTINCT ticket), min(ticket), max(ticket), "
                                      "min(sku), max(sku), (SELECT count(*) FROM produits), "
                                      "(SELECT min(sku) || ' ' || max(sku) FROM produits), "
                                      "(SELECT max(c) FROM (SELECT count(*) AS c FROM ventes GROUP BY ticket)) "
                                      "FROM ventes"}}}});
  EXPECT_EQ(write_json(q["rows"]), R"([[600000,200000,"T0000001","T0200000","P0001","P0240",240,"P0001 P0240",3]])");
  Json first =
      s().ok("cmd_bi_query", {{"input", {{"sources", sources}, {"sql", "SELECT ticket FROM ventes LIMIT 1"}}}});
  EXPECT_EQ(first["rows"][0][0], "T0000001");

  // A later run writes the same bytes.
  s().ok("cmd_bi_create_sample");
  EXPECT_TRUE(read_file(dir / "ventes.csv") == csv);
  EXPECT_TRUE(read_file(dir / "produits.parquet") == parquet);

  // A folder where "ventes.csv" belongs cannot be replaced; the products stay as they were.
  fs::remove(dir / "ventes.csv");
  fs::create_directories(dir / "ventes.csv" / "occupé");
  Json e = s().err("cmd_bi_create_sample");
  EXPECT_EQ(e["kind"], "Internal");
  const std::string prefix =
      "impossible de remplacer " + (dir / "ventes.csv").string() + " (fichier ouvert ailleurs ?) : ";
  EXPECT_EQ(e["message"].get<std::string>().rfind(prefix, 0), 0u) << e;
  EXPECT_TRUE(read_file(dir / "produits.parquet") == parquet);
  EXPECT_FALSE(fs::exists(dir / "ventes.csv.tmp"));
  fs::remove_all(dir / "ventes.csv");
}

}  // namespace
}  // namespace vx::test
