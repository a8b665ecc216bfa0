#pragma once
// Value decoders and encoders between Json and C++ types.
//
// Decoding errors use the texts the interface already knows:
//   "invalid type: {found}, expected {expectation}"
//   "invalid value: {found}, expected {expectation}"
// where {found} is "integer `5`", "floating point `1.5`", "string \"abc\"", "boolean `true`",
// "null", "sequence" or "map". Record decoders (records/) build on these primitives.

#include <cmath>
#include <cstdint>
#include <expected>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "base/try.hpp"

namespace vx {

template <class T>
using Decoded = Expected<T, std::string>;

// "integer `5`", "string \"x\"", ... : the value's kind, with the value for scalars.
std::string describe_json_value(const Json& v);
std::string invalid_type(const Json& v, std::string_view expected);
std::string invalid_value(const Json& v, std::string_view expected);

// Decoder<T>::decode(const Json&) -> Decoded<T>. Specialise for records and enumerations.
template <class T, class Enable = void>
struct Decoder;

// Encoder<T>::encode(const T&) -> Json. Specialise for records.
template <class T, class Enable = void>
struct Encoder;

// Replies that carry a secret: the command layer wipes the answered value, its JSON form and the
// reply text once the reply is written. Specialise with `enabled = true` and a `wipe`.
template <class T>
struct SecretReply {
  static constexpr bool enabled = false;
  static void wipe(T&) {}
};

template <class T>
Decoded<T> decode_json(const Json& v) {
  return Decoder<T>::decode(v);
}

template <class T>
Json encode_json(const T& v) {
  return Encoder<T>::encode(v);
}

// ---- decoders ------------------------------------------------------------------------------

template <>
struct Decoder<Json> {
  static Decoded<Json> decode(const Json& v) { return v; }
};

template <>
struct Decoder<std::string> {
  static Decoded<std::string> decode(const Json& v) {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    return v.get<std::string>();
  }
};

template <>
struct Decoder<bool> {
  static Decoded<bool> decode(const Json& v) {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    return v.get<bool>();
  }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else return "integer";
}

template <class T>
struct Decoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Decoded<T> decode(const Json& v) {
    constexpr auto name = integer_name<T>();
    if (v.is_number_unsigned()) {
      auto u = v.get<std::uint64_t>();
      if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(invalid_value(v, name));
      }
      return static_cast<T>(u);
    }
    if (v.is_number_integer()) {
      auto i = v.get<std::int64_t>();
      if constexpr (std::is_unsigned_v<T>) {
        return std::unexpected(invalid_value(v, name));
      } else {
        if (i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
            i > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
          return std::unexpected(invalid_value(v, name));
        }
        return static_cast<T>(i);
      }
    }
    return std::unexpected(invalid_type(v, name));
  }
};

template <>
struct Decoder<double> {
  static Decoded<double> decode(const Json& v) {
    if (!v.is_number()) return std::unexpected(invalid_type(v, "f64"));
    return v.get<double>();
  }
};

template <class T>
struct Decoder<std::optional<T>> {
  static Decoded<std::optional<T>> decode(const Json& v) {
    if (v.is_null()) return std::optional<T>{};
    VX_TRY(auto r, Decoder<T>::decode(v));
    return std::optional<T>{std::move(r)};
  }
};

template <class T>
struct Decoder<std::vector<T>> {
  static Decoded<std::vector<T>> decode(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
      VX_TRY(auto r, Decoder<T>::decode(e));
      out.push_back(std::move(r));
    }
    return out;
  }
};

// ---- encoders ------------------------------------------------------------------------------

template <>
struct Encoder<Json> {
  static Json encode(const Json& v) { return v; }
  static void write_to(std::string& out, const Json& v) { write_json_to(out, v); }
};

template <>
struct Encoder<std::monostate> {
  static Json encode(const std::monostate&) { return nullptr; }
};

template <>
struct Encoder<std::string> {
  static Json encode(const std::string& v) { return v; }
  static void write_to(std::string& out, const std::string& v) { append_json_string(out, v); }
};

template <>
struct Encoder<bool> {
  static Json encode(bool v) { return v; }
  static void write_to(std::string& out, bool v) { out += v ? "true" : "false"; }
};

template <class T>
struct Encoder<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static Json encode(T v) {
    if constexpr (std::is_signed_v<T>) return static_cast<std::int64_t>(v);
    else return static_cast<std::uint64_t>(v);
  }
  static void write_to(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) fmt::format_to(std::back_inserter(out), "{}", static_cast<std::int64_t>(v));
    else fmt::format_to(std::back_inserter(out), "{}", static_cast<std::uint64_t>(v));
  }
};

template <>
struct Encoder<double> {
  static Json encode(double v) { return v; }  // the writer turns non-finite values into null
  static void write_to(std::string& out, double v) {
    if (std::isfinite(v)) out += shortest_double_text(v);
    else out += "null";
  }
};

template <class T>
struct Encoder<std::optional<T>> {
  static Json encode(const std::optional<T>& v) {
    if (!v) return nullptr;
    return Encoder<T>::encode(*v);
  }
  static void write_to(std::string& out, const std::optional<T>& v);
};

template <class T>
struct Encoder<std::vector<T>> {
  static Json encode(const std::vector<T>& v) {
    Json a = Json::array();
    for (const auto& e : v) a.push_back(Encoder<T>::encode(e));
    return a;
  }
  static void write_to(std::string& out, const std::vector<T>& v);
};

// Appends exactly the text write_json(Encoder<T>::encode(v)) gives. Encoders with a write_to
// write straight into `out` (a record, a list, a text: no interim Json value); the others go
// through their Json value.
template <class T>
void write_encoded(std::string& out, const T& v) {
  if constexpr (requires { Encoder<T>::write_to(out, v); }) {
    Encoder<T>::write_to(out, v);
  } else {
    write_json_to(out, Encoder<T>::encode(v));
  }
}

template <class T>
void Encoder<std::optional<T>>::write_to(std::string& out, const std::optional<T>& v) {
  if (v) write_encoded<T>(out, *v);
  else out += "null";
}

template <class T>
void Encoder<std::vector<T>>::write_to(std::string& out, const std::vector<T>& v) {
  out.push_back('[');
  bool first = true;
  for (const T& e : v) {
    if (!first) out.push_back(',');
    first = false;
    write_encoded<T>(out, e);
  }
  out.push_back(']');
}

}  // namespace vx
