/*
 * Generates the two example files, a sales CSV and a products Parquet, and answers their paths and
 * row counts. A child engine writes both under interim names; each is then renamed over its final
 * name, so a reader of the final name finds either the old file or the new one. One process-wide
 * mutex covers the whole run, because every call uses the same interim names.
 */
#include "bi/commands/sample.hpp"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "bi/commands/engine_child.hpp"
#include "bi/errors.hpp"
#include "bi/limits.hpp"
#include "bi/sources/sources.hpp"
#include "db/store_kit.hpp"

namespace vx::bi {

namespace fs = std::filesystem;

namespace {

Expected<void, BiError> replace(const fs::path& interim, const fs::path& final_path) {
  if (::rename(interim.c_str(), final_path.c_str()) == 0) return {};
  // The error text is taken before the removal, which may overwrite errno.
  const std::string reason = std::strerror(errno);
  std::error_code ignored;
  fs::remove(interim, ignored);
  return std::unexpected(BiError::internal(
      fmt::format("impossible de remplacer {} (fichier ouvert ailleurs ?) : {}", final_path.string(), reason)));
}

std::mutex& generation_lock() {
  static std::mutex m;
  return m;
}

}  // namespace

Expected<BiSample, BiError> create_sample(const fs::path& app_data_dir) {
  std::lock_guard one_at_a_time(generation_lock());
  const fs::path dir = sample_folder(app_data_dir);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(BiError::internal(fmt::format("dossier d'exemple : {}", ec.message())));
  const fs::path sales = dir / "ventes.csv", products = dir / "produits.parquet";
  const fs::path sales_tmp = dir / "ventes.csv.tmp", products_tmp = dir / "produits.parquet.tmp";

  // The engine writes both interim files from a child process of its own.
  std::string request = R"({"op":"sample","sales":)";
  write_json_to(request, Json(sales_tmp.string()));
  request += R"(,"products":)";
  write_json_to(request, Json(products_tmp.string()));
  request += "}";
  VX_TRY(EngineReply reply, run_in_engine(request, EngineUse::Sample, kSampleDeadline));
  // A count that is missing or is not an unsigned number reads as 0; it does not fail the call.
  auto count = [&](const char* key) {
    return reply.ok.contains(key) && reply.ok[key].is_number_unsigned() ? reply.ok[key].get<std::uint64_t>() : 0;
  };
  const std::uint64_t sales_rows = count("sales_rows"), products_rows = count("products_rows");
  // Reached once the child has succeeded, so a failed generation leaves the final files as they
  // were.
  VX_CHECK(replace(sales_tmp, sales));
  VX_CHECK(replace(products_tmp, products));
  return BiSample{dir.string(), sales.string(), products.string(), sales_rows, products_rows};
}

}  // namespace vx::bi
