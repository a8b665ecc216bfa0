/*
 * Builds SQL text and runs it through the caller's session, so the engine computes the rows and
 * C++ sees only the two counts. Products must exist before the export, which joins each sale to
 * its list price; sales refer to products only by a computed sku. Each step stops the chain on its
 * first error, and the watchdog decides whether an engine failure is reported as a time-out.
 */
#include "bi/engine/sample_data.hpp"

#include <fmt/format.h>

#include "bi/engine/execute.hpp"
#include "db/store_kit.hpp"

namespace vx::bi {

namespace fs = std::filesystem;

namespace {

// u(x, k): a draw in [0, 1) from the engine's hash of (x, k).
std::string u(std::string_view column, int seed) {
  // The largest remainder is 1000002, so the quotient stays below 1 and floor(n * u) never reaches
  // n, which keeps list indexes and codes in range. `column` is spliced in as an SQL expression; a
  // different seed gives the same row another draw.
  return fmt::format("((hash({}, {}) % 1000003)::DOUBLE / 1000003.0)", column, seed);
}

// 8 categories x 5 names x 6 ranges make the 240 rows, each combination once. Lists count from 1,
// hence the + 1. For i = 57: c = 1, n = 2, g = 1, so P0058 is "Couteau Éco" in Cuisine, priced at
// 38 * 0.85 = 32.30 give or take 20%. Cost is 42% to 68% of the price.
std::string products_sql() {
  return fmt::format(R"(CREATE TABLE produits AS
WITH base AS (
  SELECT i, i % 8 AS c, (i // 8) % 5 AS n, i // 40 AS g, {} AS up, {} AS uc, {} AS ub
  FROM range(240) r(i)
), priced AS (
  SELECT *, round([24, 38, 95, 62, 120, 29, 27, 55][c + 1] * [0.7, 0.85, 1.0, 1.2, 1.6, 2.1][g + 1]
                  * (0.8 + 0.4 * up), 2) AS prix_catalogue
  FROM base
)
SELECT printf('P%04d', i + 1) AS sku,
       ['Maison', 'Cuisine', 'Jardin', 'Sport', 'High-tech', 'Beauté', 'Enfants', 'Bureau'][c + 1] AS categorie,
       [['Lampe', 'Coussin', 'Miroir', 'Plaid', 'Vase'],
        ['Poêle', 'Cafetière', 'Couteau', 'Bouilloire', 'Robot'],
        ['Tondeuse', 'Arrosoir', 'Salon de jardin', 'Barbecue', 'Jardinière'],
        ['Vélo', 'Tapis de yoga', 'Raquette', 'Haltères', 'Sac à dos'],
        ['Casque audio', 'Enceinte', 'Tablette', 'Montre connectée', 'Chargeur'],
        ['Crème', 'Parfum', 'Brosse', 'Sèche-cheveux', 'Coffret soin'],
        ['Puzzle', 'Peluche', 'Draisienne', 'Jeu de société', 'Veilleuse'],
        ['Fauteuil', 'Lampe de bureau', 'Carnet', 'Imprimante', 'Organiseur']][c + 1][n + 1]
         || ' ' || ['Essentiel', 'Éco', 'Confort', 'Studio', 'Premium', 'Pro'][g + 1] AS produit,
       ['Altea', 'Borea', 'Calyx', 'Dune', 'Elora', 'Fenix'][floor(6 * ub)::BIGINT + 1] AS marque,
       prix_catalogue,
       round(prix_catalogue * (0.42 + 0.26 * uc), 2) AS cout_unitaire
FROM priced
ORDER BY i)",
                     u("i", 11), u("i", 12), u("i", 13));
}

// The line index stays in the table: the export breaks ties between lines of one ticket and sku
// with it, so two runs write the same bytes.
std::string sales_sql() {
  // Draws on t are shared by a ticket's three lines (date, shop, channel); draws on i differ per
  // line. Arguments fill the placeholders in order, a to ud. e runs from 0 to 698, so dates end on
  // 2026-11-30. An exponent above 1 favours low numbers: d = 0.5 gives 0.308 * 240 = 73.9, hence
  // P0074. With uq = 0.8 the quantity is 4 in December but 2 in March.
  return fmt::format(R"(CREATE TABLE ventes AS
WITH base AS (
  SELECT i, i // 3 AS t FROM range(600000) r(i)
), draws AS (
  SELECT i, t, {} AS a, {} AS b, {} AS uc, {} AS d, {} AS uq, {} AS ud FROM base
), dated AS (
  SELECT *, floor(699 * pow(a, 0.92))::BIGINT AS e FROM draws
)
SELECT DATE '2025-01-01' + e::INTEGER AS date,
       printf('T%07d', t + 1) AS ticket,
       printf('M%02d', 1 + floor(pow(b, 1.35) * 12)::BIGINT) AS magasin,
       printf('P%04d', 1 + floor(pow(d, 1.7) * 240)::BIGINT) AS sku,
       CASE WHEN uc < 0.70 - 0.12 * e / 699 THEN 'Magasin'
            WHEN uc < 0.93 - 0.04 * e / 699 THEN 'Web'
            ELSE 'Click & collect' END AS canal,
       (1 + floor(uq * uq * CASE WHEN month(DATE '2025-01-01' + e::INTEGER) IN (11, 12) THEN 5
                                 WHEN month(DATE '2025-01-01' + e::INTEGER) IN (6, 7) THEN 4
                                 ELSE 3 END))::INTEGER AS quantite,
       CASE WHEN ud < 0.72 THEN 0.0 WHEN ud < 0.90 THEN 0.1 WHEN ud < 0.97 THEN 0.2 ELSE 0.3 END AS remise,
       i AS ligne
FROM dated)",
                     u("t", 21), u("t", 22), u("t", 23), u("i", 24), u("i", 25), u("i", 26));
}

std::string export_sql(const std::string& csv_literal, const std::string& parquet_literal) {
  // The unit price is rounded before it is multiplied, so montant agrees with the printed price:
  // 25.84 less 10% is 23.26, and three make 69.78, not 69.77. Zero-padded codes make text order
  // match number order. Both targets must arrive already quoted.
  return fmt::format(R"(COPY (
  SELECT v.date, v.ticket, v.magasin, v.sku, v.canal, v.quantite,
         round(p.prix_catalogue * (1 - v.remise), 2) AS prix_unitaire,
         v.remise,
         round(v.quantite * round(p.prix_catalogue * (1 - v.remise), 2), 2) AS montant
  FROM ventes v JOIN produits p ON p.sku = v.sku
  ORDER BY v.ticket, v.sku, v.ligne
) TO {} (FORMAT CSV, HEADER TRUE, DELIMITER ',');
COPY (SELECT * FROM produits ORDER BY sku) TO {} (FORMAT PARQUET, COMPRESSION ZSTD);)",
                     csv_literal, parquet_literal);
}

// Turns a path into a quoted SQL string, or fails if its bytes do not form UTF-8 sequences.
Expected<std::string, BiError> sql_literal(const fs::path& p) {
  const std::string s = p.string();
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 0xC3 >> 5 is 6, so "é" takes 2 bytes. A stray
    // continuation byte gives 0 and is refused.
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Checking the length here keeps the loop below from reading past the end.
    if (len == 0 || i + len > s.size()) return std::unexpected(BiError::internal("chemin d'exemple non UTF-8"));
    for (int k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        return std::unexpected(BiError::internal("chemin d'exemple non UTF-8"));
      }
    }
    i += len;
  }
  std::string out = "'";
  for (char c : s) {
    // A quote inside the path is doubled so that it does not end the literal: l'an.csv becomes
    // 'l''an.csv'.
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::uint64_t count_of(const QueryOutcome& o) {
  // A result of another shape counts as 0, the same as an empty table.
  if (o.rows.empty() || o.rows[0].empty() || !o.rows[0][0].is_number_unsigned()) return 0;
  return o.rows[0][0].get<std::uint64_t>();
}

}  // namespace

Expected<SampleCounts, BiError> generate_sample(AnalyticsSession& engine, const QueryWatchdog& watchdog,
                                                const fs::path& sales_file, const fs::path& products_file) {
  // Plain CREATE TABLE: a second call on the same session fails because the tables exist.
  VX_CHECK(run_batch(engine, watchdog, products_sql()));
  VX_CHECK(run_batch(engine, watchdog, sales_sql()));
  // Both paths are checked before the export, so a refused one leaves no file written.
  VX_TRY(std::string csv_literal, sql_literal(sales_file));
  VX_TRY(std::string parquet_literal, sql_literal(products_file));
  VX_CHECK(run_batch(engine, watchdog, export_sql(csv_literal, parquet_literal)));
  VX_TRY(QueryOutcome s, run_prepared(engine, watchdog, "SELECT count(*) FROM ventes", 1));
  VX_TRY(QueryOutcome p, run_prepared(engine, watchdog, "SELECT count(*) FROM produits", 1));
  return SampleCounts{count_of(s), count_of(p)};
}

}  // namespace vx::bi
