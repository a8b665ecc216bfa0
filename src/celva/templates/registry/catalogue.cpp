/*
 * Reads the built-in JSON catalogue into template records and condenses such records into list
 * summaries; the reader reports a fault as text, which the loader turns into an empty list.
 */
#include "celva/templates/registry/catalogue.hpp"

#include <atomic>

#include <spdlog/spdlog.h>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/try.hpp"

namespace vx::celva {

Expected<std::vector<TemplateDefinition>, std::string> read_template_catalogue(std::string_view text) {
  auto parsed = parse_json(text);
  // Malformed JSON and JSON of the wrong shape both end as a string error.
  if (!parsed) return std::unexpected(parsed.error().message);
  VX_TRY(std::vector<TemplateDefinition> templates, decode_json<std::vector<TemplateDefinition>>(*parsed));
  return templates;
}

std::vector<TemplateDefinition> load_template_catalogue() {
  auto templates = read_template_catalogue(builtin_catalogue_text());
  if (templates) return std::move(*templates);
  // Shared across calls and threads: exchange returns the old value, so only the first failure
  // logs.
  static std::atomic<bool> logged{false};
  if (!logged.exchange(true))
    spdlog::error("built-in spreadsheet template catalogue unreadable: {}", templates.error());
  return {};
}

std::vector<TemplateSummary> template_summaries(const std::vector<TemplateDefinition>& catalogue) {
  std::vector<TemplateSummary> out;
  out.reserve(catalogue.size());
  for (const auto& t : catalogue) {
    TemplateSummary s;
    s.id = t.id;
    s.name_fr = t.name_fr;
    s.name_en = t.name_en;
    s.description_fr = t.description_fr;
    s.description_en = t.description_en;
    s.category = t.category;
    s.icon = t.icon;
    s.sheet_count = static_cast<std::int64_t>(t.sheets.size());
    s.python_script = t.python_script;
    s.featured = t.featured;
    // The first sheet goes whole, the others with name and cells alone. Without sheets, preview
    // stays as constructed.
    if (!t.sheets.empty()) {
      TemplatePreview p;
      p.sheet = t.sheets.front();
      for (std::size_t i = 1; i < t.sheets.size(); ++i) p.others.push_back({t.sheets[i].name, t.sheets[i].cells});
      s.preview = std::move(p);
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace vx::celva
