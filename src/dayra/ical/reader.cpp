#include "dayra/ical/reader.hpp"
#include "base/try.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vx::dayra::ical {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// A name of a component, property or parameter: what error texts quote, so it is short.
bool valid_name(std::string_view s) {
  return !s.empty() && s.size() <= kMaxNameBytes && std::all_of(s.begin(), s.end(), name_char);
}

// What one property costs the reader's memory, in the units of kMaxHeldItems: itself, each
// parameter and each parameter value (a text of a few bytes costs far more than its bytes).
std::size_t items_of(const Property& p) {
  std::size_t n = 1;
  for (const auto& param : p.parameters) n += 1 + param.values.size();
  return n;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string too_many(std::size_t number, std::string_view component) {
  return fmt::format("line {}: {} holds more than {} properties, parameters and components", number, component,
                     kMaxHeldItems);
}

// One content line: name *(";" param) ":" value. Its parameters and their values stop at
// `room` items, the property itself counted as one, so one line cannot hold more than is left
// (nullopt then).
Expected<std::optional<Property>, std::string> content_line(std::string_view line, std::size_t number,
                                                            std::size_t room) {
  auto fail = [&](std::string_view why) { return std::unexpected(fmt::format("line {}: {}", number, why)); };
  std::size_t items = 1;
  std::size_t i = 0;
  while (i < line.size() && name_char(line[i])) ++i;
  if (i == 0) return fail("a content line must begin with a property name");
  if (i > kMaxNameBytes) return fail(fmt::format("a name longer than {} bytes", kMaxNameBytes));
  Property p;
  p.name = upper(line.substr(0, i));
  p.line = number;
  while (i < line.size() && line[i] == ';') {
    ++i;
    const std::size_t start = i;
    while (i < line.size() && name_char(line[i])) ++i;
    if (i == start || i >= line.size() || line[i] != '=') return fail(fmt::format("malformed parameter of {}", p.name));
    if (i - start > kMaxNameBytes) return fail(fmt::format("a name longer than {} bytes", kMaxNameBytes));
    Parameter param;
    param.name = upper(line.substr(start, i - start));
    ++i;  // '='
    while (true) {
      if (++items > room) return std::optional<Property>{};
      std::string value;
      if (i < line.size() && line[i] == '"') {
        const std::size_t close = line.find('"', i + 1);
        if (close == std::string_view::npos) return fail(fmt::format("unterminated quoted parameter of {}", p.name));
        value = std::string(line.substr(i + 1, close - i - 1));
        i = close + 1;
      } else {
        const std::size_t start_value = i;
        while (i < line.size() && line[i] != ',' && line[i] != ';' && line[i] != ':' && line[i] != '"') ++i;
        if (i < line.size() && line[i] == '"') return fail(fmt::format("stray quote in a parameter of {}", p.name));
        value = std::string(line.substr(start_value, i - start_value));
      }
      param.values.push_back(std::move(value));
      if (i < line.size() && line[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    if (++items > room) return std::optional<Property>{};
    p.parameters.push_back(std::move(param));
  }
  if (i >= line.size() || line[i] != ':') return fail(fmt::format("missing ':' after {}", p.name));
  p.value = std::string(line.substr(i + 1));
  if (items > room) return std::optional<Property>{};
  return std::optional<Property>(std::move(p));
}

}  // namespace

std::optional<std::string> Property::parameter(std::string_view n) const {
  for (const auto& p : parameters) {
    if (p.name == n && !p.values.empty()) return p.values.front();
  }
  return std::nullopt;
}

const Property* Component::property(std::string_view n) const {
  for (const auto& p : properties) {
    if (p.name == n) return &p;
  }
  return nullptr;
}

std::vector<const Property*> Component::all(std::string_view n) const {
  std::vector<const Property*> out;
  for (const auto& p : properties) {
    if (p.name == n) out.push_back(&p);
  }
  return out;
}

Component::~Component() {
  std::vector<Component> pending = std::move(components);
  while (!pending.empty()) {
    Component last = std::move(pending.back());
    pending.pop_back();
    for (auto& child : last.components) pending.push_back(std::move(child));
    last.components.clear();  // `last` is freed with no sub-component left to recurse into
  }
}

Unfolded::Unfolded(std::string bytes) : text_(std::move(bytes)) {
  for (std::string_view fold : {"\r\n ", "\n ", "\r\n\t", "\n\t"}) {
    Pass pass{fold.size(), {}};
    std::size_t read = 0, write = 0;
    while (true) {
      const std::size_t hit = text_.find(fold, read);
      const std::size_t stop = hit == std::string::npos ? text_.size() : hit;
      if (write != read) std::copy(text_.begin() + read, text_.begin() + stop, text_.begin() + write);
      write += stop - read;
      if (hit == std::string::npos) break;
      pass.at.push_back(write);
      read = hit + fold.size();
    }
    text_.resize(write);
    if (!pass.at.empty()) passes_.push_back(std::move(pass));
  }
}

std::size_t Unfolded::original_offset(std::size_t offset) const {
  for (auto pass = passes_.rbegin(); pass != passes_.rend(); ++pass) {
    const auto folds_before = std::upper_bound(pass->at.begin(), pass->at.end(), offset) - pass->at.begin();
    offset += static_cast<std::size_t>(folds_before) * pass->removed;
  }
  return offset;
}

std::string unfold(std::string_view text) { return Unfolded(std::string(text)).text(); }

std::string unescape_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\\' && i + 1 < raw.size()) {
      const char n = raw[i + 1];
      if (n == '\\' || n == ';' || n == ',') {
        out += n;
        ++i;
        continue;
      }
      if (n == 'n' || n == 'N') {
        out += '\n';
        ++i;
        continue;
      }
    }
    out += raw[i];
  }
  return out;
}

Expected<void, std::string> walk_ical(std::string_view text, const ClosedComponent& closed) {
  std::vector<Component> stack;
  // The items (kMaxHeldItems) each open component holds, its kept sub-components included, and
  // their sum: a component of millions of empty properties or parameters would otherwise take
  // some thirty times the file's size.
  std::vector<std::size_t> held_by;
  std::size_t held = 0;
  std::size_t tops = 0;
  std::size_t number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;  // blank lines, the last line end included
    // Room for one more item than is left, so a BEGIN or END line is always read.
    VX_TRY(auto read, content_line(line, number, kMaxHeldItems - held + 1));
    if (!read) return std::unexpected(too_many(number, stack.empty() ? std::string_view("a line") : stack.back().name));
    std::optional<Property>& prop = read;
    // A component's name is a name like a property's (blanks around it aside): a line that is
    // not one (a file whose lines end with CR alone reads as one line) is refused without being
    // quoted back whole.
    if (prop->name == "BEGIN" || prop->name == "END") prop->value = std::string(trim_blanks(prop->value));
    if (prop->name == "BEGIN") {
      if (prop->value.empty()) return std::unexpected(fmt::format("line {}: BEGIN without a component name", number));
      if (!valid_name(prop->value))
        return std::unexpected(fmt::format("line {}: invalid component name after BEGIN", number));
      if (stack.size() >= kMaxComponentDepth) {
        return std::unexpected(fmt::format("line {}: components nested deeper than {}", number, kMaxComponentDepth));
      }
      Component c;
      c.name = upper(prop->value);
      c.line = number;
      stack.push_back(std::move(c));
      held_by.push_back(0);
      continue;
    }
    if (prop->name == "END") {
      if (!valid_name(prop->value))
        return std::unexpected(fmt::format("line {}: invalid component name after END", number));
      const std::string name = upper(prop->value);
      if (stack.empty()) return std::unexpected(fmt::format("line {}: END:{} without BEGIN", number, prop->value));
      if (stack.back().name != name) {
        return std::unexpected(fmt::format("line {}: END:{} closes {}", number, prop->value, stack.back().name));
      }
      Component done = std::move(stack.back());
      stack.pop_back();
      const std::size_t done_held = held_by.back();
      held_by.pop_back();
      const bool keep = closed(done, stack, tops);
      if (stack.empty()) {
        ++tops;
        held -= done_held;
      } else if (keep) {
        // A kept component costs one item of its own, as a property does: an empty one holds no
        // item, yet millions of them take some ten times the file's size.
        if (held + 1 > kMaxHeldItems) return std::unexpected(too_many(number, stack.back().name));
        held += 1;
        stack.back().components.push_back(std::move(done));
        held_by.back() += done_held + 1;
      } else {
        held -= done_held;
      }
      continue;
    }
    if (stack.empty())
      return std::unexpected(fmt::format("line {}: property {} outside a component", number, prop->name));
    const std::size_t items = items_of(*prop);
    if (held + items > kMaxHeldItems) return std::unexpected(too_many(number, stack.back().name));
    held += items;
    held_by.back() += items;
    stack.back().properties.push_back(std::move(*prop));
  }
  if (!stack.empty()) {
    return std::unexpected(fmt::format("{} opened at line {} is never closed", stack.back().name, stack.back().line));
  }
  if (tops == 0) return std::unexpected(std::string("no component"));
  return {};
}

Expected<std::vector<Component>, std::string> read_ical(std::string_view text) {
  std::vector<Component> top;
  auto walked = walk_ical(text, [&](Component& done, const std::vector<Component>& open, std::size_t) {
    if (open.empty()) top.push_back(std::move(done));
    return true;
  });
  VX_CHECK(walked);
  return top;
}

}  // namespace vx::dayra::ical
