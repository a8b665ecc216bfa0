/*
 * Checks a dashboard's parameters and turns their texts into the values a statement is bound with.
 * Saving goes through check_params and binding through param_value, and both judge a value with
 * the same helpers. An empty value passes on saving and is judged only when a statement asks for
 * it. The helpers return faults as plain texts; the public functions give them their kind, invalid
 * input on saving and a query error on binding.
 */
#include "bi/params.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/try.hpp"
#include "bi/sources/sources.hpp"

namespace vx::bi {

namespace {

// Each kind here also needs its branch in check_value, which refuses a type it does not know as
// soon as the parameter has a value.
constexpr std::string_view kKinds[] = {"text", "date", "number", "choice", "date_range"};

// The whole text must be consumed: "1.5" and "1e3" pass, while "", "12 " and "1,5" fail.
// from_chars also accepts "inf" and "nan", which the isfinite test turns away.
std::optional<double> parse_number(std::string_view v) {
  double out = 0;
  const char* end = v.data() + v.size();
  auto [ptr, ec] = std::from_chars(v.data(), end, out);
  if (ec != std::errc() || ptr != end || !std::isfinite(out)) return std::nullopt;
  return out;
}

std::string not_a_date(std::string_view value, std::string_view name) {
  return fmt::format("la valeur « {} » du paramètre ${} n'est pas une date (AAAA-MM-JJ)", value, name);
}

// A range's two ends as its value writes them ("start/end", either left empty while not chosen).
struct RangeEnds {
  // Both ends are views into the parameter's value, so they must not outlive it.
  std::string_view start;
  std::string_view end;
};

// The ends of a date range's value, each a date or empty, the end not before the start.
Expected<RangeEnds, std::string> range_ends(const BiParam& p) {
  const std::string_view v = p.value;
  const auto slash = v.find('/');
  // Exactly one slash is required: "/" is a range with both ends open, while "2024-01-01" and
  // "a/b/c" are refused.
  if (slash == std::string_view::npos || v.find('/', slash + 1) != std::string_view::npos) {
    return std::unexpected(
        fmt::format("la valeur « {} » du paramètre ${} n'est pas une période (AAAA-MM-JJ/AAAA-MM-JJ)", v, p.name));
  }
  const RangeEnds ends{v.substr(0, slash), v.substr(slash + 1)};
  const auto start = parse_iso_date(ends.start);
  const auto end = parse_iso_date(ends.end);
  // The fault names the end as a statement writes it, such as $periode_debut, and an empty end is
  // left alone as not chosen.
  if (!ends.start.empty() && !start) return std::unexpected(not_a_date(ends.start, p.name + std::string(kRangeStart)));
  if (!ends.end.empty() && !end) return std::unexpected(not_a_date(ends.end, p.name + std::string(kRangeEnd)));
  // Only two chosen ends are compared. Equal ends pass, so "2024-01-31/2024-01-31" is a one-day
  // range.
  if (start && end && *end < *start) {
    return std::unexpected(
        fmt::format("la période ${} finit le {} avant de commencer le {}", p.name, ends.end, ends.start));
  }
  return ends;
}

// The fault of a value that is not of its parameter's kind; a date range's ends may still be empty.
Expected<void, std::string> check_value(const BiParam& p) {
  if (p.type == "date") {
    if (!parse_iso_date(p.value)) return std::unexpected(not_a_date(p.value, p.name));
  } else if (p.type == "number") {
    if (!parse_number(p.value)) {
      return std::unexpected(fmt::format("la valeur « {} » du paramètre ${} n'est pas un nombre", p.value, p.name));
    }
  } else if (p.type == "choice") {
    // A choice without a list counts as not listed, which keeps the dereference behind the test.
    const bool listed = p.choices && std::ranges::find(*p.choices, p.value) != p.choices->end();
    if (!listed) {
      return std::unexpected(
          fmt::format("la valeur « {} » du paramètre ${} n'est pas l'un de ses choix", p.value, p.name));
    }
  } else if (p.type == "date_range") {
    VX_CHECK(range_ends(p));
  } else if (p.type != "text") {
    return std::unexpected(
        fmt::format("la valeur du paramètre ${} ({}) n'a pas pu être liée à la requête", p.name, p.type));
  }
  return {};
}

// The whole range is checked even though one end is wanted, so a malformed end refuses the other
// one too. An end merely left open does not: "2024-01-01/" still gives its start.
Expected<ParamValue, BiError> range_end_value(const BiParam& p, bool start) {
  VX_TRY_AS(auto ends, range_ends(p), bi_query_error);
  const std::string_view chosen = start ? ends.start : ends.end;
  if (chosen.empty()) {
    return std::unexpected(
        bi_query_error(fmt::format("le paramètre ${}{} n'a pas de valeur : choisissez {} de la période ${}", p.name,
                                   start ? kRangeStart : kRangeEnd, start ? "le début" : "la fin", p.name)));
  }
  ParamValue out;
  out.kind = ParamValue::Kind::Date;
  // range_ends has already parsed every end that is not empty, so this second parse has a value.
  out.days = *parse_iso_date(chosen);
  return out;
}

}  // namespace

// Bytes are compared with ASCII ranges, whatever the locale: "_2" passes, "2a" fails on its first
// character, and "é" is refused.
bool valid_param_name(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(name[0])) return false;
  return std::ranges::all_of(name, [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

// Exact names are looked for in the whole list before the ends of ranges, so a parameter named
// "periode_debut" would win over the start of a range "periode", wherever each stands.
Expected<ParamValue, BiError> param_value(const std::vector<BiParam>& params, std::string_view name) {
  for (const auto& p : params) {
    if (p.name != name) continue;
    if (p.type == "date_range") {
      // A range has no single value to bind, so its bare name is refused with the two names to
      // write instead.
      return std::unexpected(
          bi_query_error(fmt::format("la période ${} se lie par ses deux dates : écrivez ${}{} et ${}{}", name, name,
                                     kRangeStart, name, kRangeEnd)));
    }
    VX_CHECK_AS(check_value(p), bi_query_error);
    ParamValue out;
    if (p.type == "date") {
      out.kind = ParamValue::Kind::Date;
      out.days = *parse_iso_date(p.value);
    } else if (p.type == "number") {
      out.kind = ParamValue::Kind::Number;
      out.number = *parse_number(p.value);
    } else {
      // Texts and choices keep the default kind, Text.
      out.text = p.value;
    }
    return out;
  }
  for (const auto& p : params) {
    if (p.type != "date_range" || !name.starts_with(p.name)) continue;
    // What follows the range's name must be exactly one of the two suffixes: for "periode",
    // "periode_fin" leaves "_fin" and matches, while "periode_fin2" leaves "_fin2" and the search
    // goes on.
    const std::string_view rest = name.substr(p.name.size());
    if (rest == kRangeStart || rest == kRangeEnd) return range_end_value(p, rest == kRangeStart);
  }
  return std::unexpected(bi_query_error(
      fmt::format("le paramètre ${} n'a pas de valeur : ajoutez-le aux paramètres du tableau de bord", name)));
}

// Stops at the first fault, taking the parameters in order.
Expected<void, BiError> check_params(const std::vector<BiParam>& params) {
  auto refuse = [](std::string m) { return std::unexpected(BiError::invalid_input(std::move(m))); };
  std::set<std::string, std::less<>> named;
  for (const auto& p : params) {
    if (!valid_param_name(p.name)) {
      return refuse(fmt::format(
          "nom de paramètre invalide : « {} » (une lettre ou « _ », puis lettres, chiffres ou « _ »)", p.name));
    }
    if (std::ranges::find(kKinds, p.type) == std::end(kKinds)) {
      return refuse(fmt::format("le paramètre ${} est d'un type inconnu : « {} »", p.name, p.type));
    }
    // A range reserves three names, its own and its two ends, so a range "periode" and a text
    // "periode_fin" collide whichever comes first.
    std::vector<std::string> names{p.name};
    if (p.type == "date_range") {
      names.push_back(p.name + std::string(kRangeStart));
      names.push_back(p.name + std::string(kRangeEnd));
    }
    for (auto& n : names) {
      if (!named.insert(n).second) return refuse(fmt::format("le nom ${} est donné par deux paramètres", n));
    }
    if (p.type == "choice") {
      if (!p.choices || p.choices->empty())
        return refuse(fmt::format("le paramètre à choix ${} n'a aucun choix", p.name));
      // The set holds views into the parameter's own choices, which stay unchanged during the
      // loop.
      std::set<std::string_view> seen;
      for (const auto& c : *p.choices) {
        if (c.empty()) return refuse(fmt::format("le paramètre ${} a un choix vide", p.name));
        if (!seen.insert(c).second) {
          return refuse(fmt::format("le choix « {} » du paramètre ${} est donné deux fois", c, p.name));
        }
      }
    } else if (p.choices) {
      // Even an empty list is refused here, since only its presence is tested.
      return refuse(fmt::format("le paramètre ${} a des choix sans être un paramètre à choix", p.name));
    }
    // A value not chosen yet is kept as none.
    if (p.value.empty()) continue;
    // Reached only with a value present, after the type and the choices have passed, so a fault
    // here concerns the value itself.
    if (auto r = check_value(p); !r) return refuse(r.error());
  }
  return {};
}

}  // namespace vx::bi
