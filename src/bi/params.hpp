#pragma once
// A dashboard's named values (BiParam): the value a statement's $name stands for, and the checks a
// saved definition's parameters pass. A date range "periode" gives a statement two names,
// $periode_debut and $periode_fin; every other kind gives its own name.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"

namespace vx::bi {

inline constexpr std::string_view kRangeStart = "_debut";
inline constexpr std::string_view kRangeEnd = "_fin";

// One value as the statement is given it.
struct ParamValue {
  enum class Kind { Text, Date, Number };
  Kind kind = Kind::Text;
  std::string text;       // Text (a text or a choice)
  std::int32_t days = 0;  // Date: days from 1970-01-01
  double number = 0;      // Number
};

// A name as a statement writes it after "$": a letter or "_", then letters, digits or "_", 63 at
// most.
bool valid_param_name(std::string_view name);

// The value of the statement's parameter `name`: the parameter of that name, else the start or
// the end of the date range it names. The refusal is worded for the user (a Query error).
Expected<ParamValue, BiError> param_value(const std::vector<BiParam>& params, std::string_view name);

// The parameters of a saved definition: valid names, none given twice to a statement (a range's
// two names included), a known kind, a value of that kind or none yet (""), a choice's list of
// distinct non-empty texts holding its value, and a range whose end is not before its start.
Expected<void, BiError> check_params(const std::vector<BiParam>& params);

}  // namespace vx::bi
