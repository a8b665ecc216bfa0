/*
 * Reads, checks and saves the one settings row a tenant has. Saving runs the same checks that
 * check_settings_input offers alone, then replaces the row. The level is stored as text and turned
 * back into the enum on reading.
 */
#include "mindro/store/settings.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

// The enum value is the index into the table of texts, so both must keep the same order.
// level_column compares with these texts and has to follow any change to them.
std::string_view level_text(AiLevel l) { return EnumTexts<AiLevel>::texts[static_cast<std::size_t>(l)]; }

// A level the table does not know reads as N0.
AiLevel level_column(db::RowReader& r, int i) {
  const std::string level = r.text(i);
  return level == "N1" ? AiLevel::N1 : level == "N2" ? AiLevel::N2 : AiLevel::N0;
}

const auto kSettingsRow = db::row_shape<MindroSettings>(db::col("level", &MindroSettings::level, level_column),
                                                        db::col("providers_json", &MindroSettings::providers_json),
                                                        db::col("updated_at", &MindroSettings::updated_at));
const std::string kReadSettings =
    fmt::format("SELECT {} FROM mindro_settings WHERE tenant_id = :thex", kSettingsRow.list());

}  // namespace

Result<MindroSettings> read_settings(TenantScopedConn& conn) {
  VX_TRY_AS(auto row, conn.query_one(kReadSettings, {}, kSettingsRow), from_app<MindroError>);
  return row.value_or(MindroSettings{});
}

Result<void> check_settings_input(const MindroSettingsInput& input) {
  if (!input.providers_json) return {};
  const std::string& pj = *input.providers_json;
  // The size comes before parsing, so an oversized text is refused without being parsed.
  if (pj.size() > kProvidersJsonMaxBytes) {
    return std::unexpected(
        MindroError::invalid_input(fmt::format("providers_json too large (max {} bytes)", kProvidersJsonMaxBytes)));
  }
  auto parsed = parse_json(pj);
  if (!parsed) return std::unexpected(MindroError::invalid_input("invalid providers_json"));
  // The provider entry is resolved just to see whether it fails, and the resolved value is
  // dropped. At N0 and N1 an incomplete entry can therefore be saved, and it is first checked when
  // the level becomes N2.
  if (input.level == AiLevel::N2 && parsed->is_object() && parsed->contains("openai_compatible")) {
    auto r = resolve_cloud_config(MindroSettings{AiLevel::N2, pj, 0});
    VX_CHECK(r);
  }
  return {};
}

Result<MindroSettings> save_settings(TenantScopedConn& conn, const MindroSettingsInput& input) {
  VX_CHECK(check_settings_input(input));
  const std::int64_t now = now_epoch_ms();
  // The conflict branch overwrites each stored value, so an input without providers_json clears
  // what was there before.
  auto n = conn.execute(
      "INSERT INTO mindro_settings (tenant_id, level, providers_json, updated_at) VALUES (:thex, :lvl, :pj, :now) "
      "ON CONFLICT(tenant_id) DO UPDATE SET level = excluded.level, providers_json = excluded.providers_json, "
      "updated_at = excluded.updated_at",
      {{":lvl", std::string(level_text(input.level))}, {":pj", input.providers_json}, {":now", now}});
  VX_CHECK_AS(n, from_app<MindroError>);
  return MindroSettings{input.level, input.providers_json, now};
}

}  // namespace vx::mindro
