#pragma once
// The demonstration data set's SQL: "ventes" (600,000 sale lines) and "produits" (240 products)
// built in an engine instance of its own and exported to a CSV and a Parquet file. The draws come
// from the engine's hash, so every run writes the same bytes.

#include <cstdint>
#include <expected>
#include <filesystem>

#include "base/expected.hpp"
#include "bi/engine/session.hpp"
#include "bi/errors.hpp"
#include "bi/limits.hpp"

namespace vx::bi {

struct SampleCounts {
  std::uint64_t sales_rows = 0;
  std::uint64_t products_rows = 0;
};

// Builds both tables in `engine` (not locked down: it writes the two files) and exports them.
Expected<SampleCounts, BiError> generate_sample(AnalyticsSession& engine, const QueryWatchdog& watchdog,
                                                const std::filesystem::path& sales_file,
                                                const std::filesystem::path& products_file);

}  // namespace vx::bi
