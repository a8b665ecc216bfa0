#pragma once
// The built-in template catalogue: one JSON document compiled into the program, read strictly
// into TemplateDefinition records on every use (there is no cache). Any fault in it gives an
// empty list.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "celva/records.hpp"

namespace vx::celva {

// The compiled-in text (generated from data/celva/templates.json at build time).
std::string_view builtin_catalogue_text();

// The templates of a catalogue text in catalogue order, or the reader's description of the fault.
Expected<std::vector<TemplateDefinition>, std::string> read_template_catalogue(std::string_view text);

// The built-in templates; an unreadable catalogue gives an empty list (and is logged, once).
std::vector<TemplateDefinition> load_template_catalogue();

// What the template list answers: each template's summary and a preview of its sheets, values
// as written in the catalogue.
std::vector<TemplateSummary> template_summaries(const std::vector<TemplateDefinition>& catalogue);

}  // namespace vx::celva
