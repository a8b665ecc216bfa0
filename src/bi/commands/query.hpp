#pragma once
// The query and source-description work of the commands, run on the calling thread (the commands
// put it on the blocking pool).

#include <expected>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "bi/sources/sources.hpp"

namespace vx::bi {

inline constexpr std::size_t kMaxSources = 16;
inline constexpr std::uint32_t kDefaultMaxRows = 5000;
inline constexpr std::uint32_t kMaxRows = 50000;
inline constexpr std::size_t kPreviewRows = 20;

// absent: 5000; 0: 1; above 50,000: 50,000.
std::size_t row_limit_of(const std::optional<std::uint32_t>& max_rows);

Expected<BiQueryResult, BiError> run_query(const BiQueryInput& input, const SourceFileContext& ctx);
Expected<BiSourceDescription, BiError> describe_source(const BiSource& source, const SourceFileContext& ctx);

}  // namespace vx::bi
