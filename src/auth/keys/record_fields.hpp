#pragma once
// Strict decoding of a record from JSON: an object by member name (any order, unknown members
// skipped) or an array of exactly the members' values in declaration order. Duplicate members
// are refused earlier, by the JSON reader.
//
// Errors name the member path: "missing field `salt` (member envelopes[0].kdf)".

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/try.hpp"

namespace vx::detail {

// Adds `name` in front of the member path carried by `msg` (or starts one).
inline std::string at_member(std::string msg, std::string_view name) {
  static constexpr std::string_view kTag = " (member ";
  auto pos = msg.rfind(kTag);
  if (pos != std::string::npos && !msg.empty() && msg.back() == ')') {
    auto at = pos + kTag.size();
    bool index = at < msg.size() && msg[at] == '[';
    msg.insert(at, index ? std::string(name) : std::string(name) + ".");
    return msg;
  }
  return fmt::format("{}{}{})", msg, kTag, name);
}

template <std::size_t N>
class RecordFields {
 public:
  static Decoded<RecordFields> open(const Json& v, std::string_view record,
                                    const std::array<std::string_view, N>& names) {
    RecordFields r;
    r.names_ = &names;
    if (v.is_object()) {
      for (std::size_t i = 0; i < N; ++i) {
        auto it = v.find(std::string(names[i]));
        r.values_[i] = it == v.end() ? nullptr : &*it;
      }
      return r;
    }
    if (v.is_array()) {
      if (v.size() != N) {
        return std::unexpected(
            fmt::format("invalid length {}, expected struct {} with {} elements", v.size(), record, N));
      }
      for (std::size_t i = 0; i < N; ++i) r.values_[i] = &v[i];
      return r;
    }
    return std::unexpected(invalid_type(v, fmt::format("struct {}", record)));
  }

  template <class T>
  Decoded<T> required(std::size_t i) const {
    const Json* j = values_[i];
    if (!j) return std::unexpected(fmt::format("missing field `{}`", (*names_)[i]));
    auto r = Decoder<T>::decode(*j);
    if (!r) return std::unexpected(at_member(std::move(r.error()), (*names_)[i]));
    return r;
  }

  template <class T>
  Decoded<T> or_default(std::size_t i, T fallback) const {
    const Json* j = values_[i];
    if (!j) return fallback;
    auto r = Decoder<T>::decode(*j);
    if (!r) return std::unexpected(at_member(std::move(r.error()), (*names_)[i]));
    return r;
  }

 private:
  const std::array<std::string_view, N>* names_ = nullptr;
  std::array<const Json*, N> values_{};
};

// A file record's members in the file's order: one table reads and writes them. A member read
// with or_default() keeps its initialiser when the file leaves it out.
template <class T, class M>
struct FileField {
  std::string_view name;
  M T::* member;
  bool defaulted = false;
};
template <class T, class M>
constexpr FileField<T, M> file_field(std::string_view name, M T::* member) {
  return {name, member, false};
}
template <class T, class M>
constexpr FileField<T, M> file_field_or_default(std::string_view name, M T::* member) {
  return {name, member, true};
}

template <class T, class... M>
Decoded<T> decode_file_record(const Json& v, std::string_view record, const std::tuple<FileField<T, M>...>& fields) {
  constexpr std::size_t N = sizeof...(M);
  const std::array<std::string_view, N> names =
      std::apply([](const auto&... f) { return std::array<std::string_view, N>{f.name...}; }, fields);
  VX_TRY(auto opened, RecordFields<N>::open(v, record, names));
  T out{};
  std::optional<std::string> err;
  std::size_t at = 0;
  auto one = [&](const auto& f) {
    using X = std::remove_cvref_t<decltype(out.*(f.member))>;
    const std::size_t i = at++;
    if (err) return;
    auto r = f.defaulted ? opened.template or_default<X>(i, out.*(f.member)) : opened.template required<X>(i);
    if (r) out.*(f.member) = std::move(*r);
    else err = std::move(r.error());
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, fields);
  if (err) return std::unexpected(std::move(*err));
  return out;
}

template <class T, class... M>
Json encode_file_record(const T& rec, const std::tuple<FileField<T, M>...>& fields) {
  Json j = Json::object();
  auto one = [&](const auto& f) {
    using X = std::remove_cvref_t<decltype(rec.*(f.member))>;
    j[std::string(f.name)] = Encoder<X>::encode(rec.*(f.member));
  };
  std::apply([&](const auto&... f) { (one(f), ...); }, fields);
  return j;
}

}  // namespace vx::detail

// Defines the reader and the writer that VX_FILE_RECORD_CODECS(T) declared, from T's field table.
#define VX_FILE_RECORD_FROM_TABLE(T, table)                                                               \
  Decoded<T> Decoder<T>::decode(const Json& v) { return ::vx::detail::decode_file_record(v, #T, table); } \
  Json Encoder<T>::encode(const T& r) { return ::vx::detail::encode_file_record(r, table); }
