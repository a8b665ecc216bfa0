#pragma once
// Record machinery: one field table per record drives both its Encoder and its Decoder, so the
// keys, their order and their presence rules cannot drift between the writer and the reader.
//
// A record is a plain struct plus one specialisation of RecordSchema:
//
//   template <> struct RecordSchema<NoteInput> {
//     static constexpr std::string_view name = "NoteInput";
//     static constexpr auto fields = std::make_tuple(
//         field("title", &NoteInput::title),           // required (presence from the member type)
//         opt("content_md", &NoteInput::content_md),     // may be left out, keeps the default
//         opt("content_text", &NoteInput::content_text));
//   };
//
// Presence, decided by the helper and the member type:
//   field(k, &T::m)   T m            required: "missing field `k`", and the array form may not end
//                                    before it;
//                     optional<X> m  may be absent or null in the object form, but must stand as
//                                    an element in the array form (null allowed);
//                     Patch<X> m     clearable: absent leaves the value, null clears it, a value sets it;
//   opt(k, &T::m)                    may be absent (or end the array) and then keeps the member's
//                                    initialiser; null reads as absent for an optional<X> member only
//                                    (a defaulted plain member refuses null, as its type demands);
//   opt_nullable(k, &T::m)           as opt(), and null reads as absent for a plain member too;
//   omit_if_none(k, &T::m)           as opt(), and the writer leaves the key out when empty.
//
// Decoding follows the argument rules the interface relies on: an object by exact key in any
// order (unknown keys skipped without looking at their value, first failure in member order
// wins, then the first missing required field in field order), or an array in field order
// ("invalid length {i}, expected struct {Name} with {N} elements" when it ends before a field
// that must stand, "invalid length {len}, expected fewer elements in array" when it is too long,
// or the first text again for a record marked ExactArrayLength).
//
// Encoding writes every field in table order, null for an absent optional, so a result record
// never leaves a key out. (A Patch field that is Absent is the one thing that is left out.)
//
// Enumerations are a plain enum class whose enumerators are 0..N-1 in declaration order, plus an
// EnumTexts specialisation holding the N texts in the same order; both directions use that one
// table. Accepted forms: "text" or {"text":null}.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "base/try.hpp"

namespace vx {

// ---- tri-state patch value -----------------------------------------------------------------

// A clearable patch field: Absent (leave the stored value), Clear (store no value), Set (store
// `value`). Null and an absent key are different requests; std::optional cannot tell them apart.
template <class T>
struct Patch {
  enum class State : std::uint8_t { Absent, Clear, Set };
  State state = State::Absent;
  T value{};

  static Patch absent() { return {}; }
  static Patch clear() { return {State::Clear, T{}}; }
  static Patch set(T v) { return {State::Set, std::move(v)}; }

  bool is_absent() const { return state == State::Absent; }
  bool is_clear() const { return state == State::Clear; }
  bool is_set() const { return state == State::Set; }
  // The new stored value of a field that is not Absent: nullopt for Clear.
  std::optional<T> stored() const { return is_set() ? std::optional<T>(value) : std::nullopt; }

  friend bool operator==(const Patch& a, const Patch& b) {
    return a.state == b.state && (a.state != State::Set || a.value == b.value);
  }
};

template <class T>
struct is_patch : std::false_type {};
template <class T>
struct is_patch<Patch<T>> : std::true_type {};

template <class T>
struct is_std_optional : std::false_type {};
template <class T>
struct is_std_optional<std::optional<T>> : std::true_type {};

// ---- enumerations --------------------------------------------------------------------------

// Specialise with `static constexpr std::array<std::string_view, N> texts{...};` in the
// enumerators' declaration order.
template <class E>
struct EnumTexts;

template <class E, class = void>
struct is_text_enum : std::false_type {};
template <class E>
struct is_text_enum<E, std::void_t<decltype(EnumTexts<E>::texts)>> : std::is_enum<E> {};
template <class E>
inline constexpr bool is_text_enum_v = is_text_enum<E>::value;

template <class E>
constexpr std::string_view to_text(E e) {
  static_assert(is_text_enum_v<E>);
  return EnumTexts<E>::texts[static_cast<std::size_t>(e)];
}

template <class E>
constexpr std::optional<E> enum_from_text(std::string_view s) {
  static_assert(is_text_enum_v<E>);
  const auto& t = EnumTexts<E>::texts;
  for (std::size_t i = 0; i < t.size(); ++i) {
    if (t[i] == s) return static_cast<E>(i);
  }
  return std::nullopt;
}

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_variants_text(std::span<const std::string_view> texts);
std::string unknown_variant_text(std::string_view given, std::span<const std::string_view> texts);
// "invalid length {len}, expected {expectation}"
std::string invalid_length_text(std::size_t len, std::string_view expectation);
std::string missing_field_text(std::string_view key);

namespace records_detail {
// Decodes "text" or {"text":null} into the index of the text; the error texts of enumerations.
Decoded<std::size_t> decode_variant_index(const Json& v, std::span<const std::string_view> texts);
}  // namespace records_detail

template <class E>
struct Decoder<E, std::enable_if_t<is_text_enum_v<E>>> {
  static Decoded<E> decode(const Json& v) {
    const auto& t = EnumTexts<E>::texts;
    VX_TRY(auto i, records_detail::decode_variant_index(v, std::span<const std::string_view>(t.data(), t.size())));
    return static_cast<E>(i);
  }
};

template <class E>
struct Encoder<E, std::enable_if_t<is_text_enum_v<E>>> {
  static Json encode(E e) { return std::string(to_text(e)); }
  static void write_to(std::string& out, E e) { append_json_string(out, to_text(e)); }
};

// ---- field table ---------------------------------------------------------------------------

enum class Presence : std::uint8_t {
  Required,         // must be given (key or array element)
  Optional,         // may be left out; keeps the member's initialiser
  OptionalElement,  // optional<X>: may miss as a key, must stand as an array element
  Clearable,        // Patch<X>: absent / null / value
};

// Default codec of a member: the member type's Encoder and Decoder.
template <class M>
struct MemberCodec {
  static Json encode(const M& m) { return Encoder<M>::encode(m); }
  static Decoded<M> decode(const Json& v) { return Decoder<M>::decode(v); }
};

// C = codec of the value inside optional<>/Patch<> for those members, of the member otherwise.
template <class T, class M, class C>
struct Field {
  std::string_view key;
  M T::* member;
  Presence presence;
  bool omit_when_none = false;  // writer leaves the key out instead of writing null
  bool null_as_absent = false;  // a plain (non-optional) member reads null like an absent key
  using member_type = M;
  using codec = C;
};

namespace records_detail {
template <class M>
struct inner {
  using type = M;
};
template <class X>
struct inner<std::optional<X>> {
  using type = X;
};
template <class X>
struct inner<Patch<X>> {
  using type = X;
};
template <class M>
constexpr Presence auto_presence() {
  if constexpr (is_std_optional<M>::value) return Presence::OptionalElement;
  else if constexpr (is_patch<M>::value) return Presence::Clearable;
  else return Presence::Required;
}
}  // namespace records_detail

template <class T, class M>
constexpr auto field(std::string_view key, M T::* member) {
  using C = MemberCodec<typename records_detail::inner<M>::type>;
  return Field<T, M, C>{key, member, records_detail::auto_presence<M>()};
}

template <class T, class M>
constexpr auto opt(std::string_view key, M T::* member) {
  static_assert(!is_patch<M>::value, "a Patch field is clearable; declare it with field()");
  using C = MemberCodec<typename records_detail::inner<M>::type>;
  return Field<T, M, C>{key, member, Presence::Optional};
}

// As opt(), but null also reads as absent for a plain member (keeps its initialiser).
template <class T, class M>
constexpr auto opt_nullable(std::string_view key, M T::* member) {
  static_assert(!is_patch<M>::value, "a Patch field is clearable; declare it with field()");
  using C = MemberCodec<typename records_detail::inner<M>::type>;
  return Field<T, M, C>{key, member, Presence::Optional, false, true};
}

// An optional field whose key the writer leaves out when it holds no value (the few answers that
// drop a key rather than write null). Reads like opt().
template <class T, class X>
constexpr auto omit_if_none(std::string_view key, std::optional<X> T::* member) {
  return Field<T, std::optional<X>, MemberCodec<X>>{key, member, Presence::Optional, true};
}

// A field whose value goes through codec C (encode(const X&) -> Json, decode(Json) -> Decoded<X>)
// instead of the member type's own Encoder/Decoder; presence as for field().
template <class C, class T, class M>
constexpr auto field_as(std::string_view key, M T::* member) {
  return Field<T, M, C>{key, member, records_detail::auto_presence<M>()};
}

// Specialise for each record: `name` (as error texts name it) and `fields`.
template <class T>
struct RecordSchema;

// A record whose every field is declared with field() and keyed by its member's own name:
//
//   VX_RECORD_SCHEMA(NarrativeTime, id, document_id, label);
//
// is RecordSchema<NarrativeTime> named "NarrativeTime", with field("id", &NarrativeTime::id), ...
// in that order. Records with other presence rules or other keys spell their table out.
#define VX_RECORD_SCHEMA(T, ...)                                                       \
  template <>                                                                          \
  struct RecordSchema<T> {                                                             \
    static constexpr std::string_view name = #T;                                       \
    static constexpr auto fields = std::make_tuple(VX_RECORD_FIELDS_(T, __VA_ARGS__)); \
  }
#define VX_RECORD_FIELD_(T, m) field(#m, &T::m)
#define VX_RECORD_COUNT_(...)                                                                                          \
  VX_RECORD_COUNT_AT_(__VA_ARGS__, 32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, \
                      11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1)
#define VX_RECORD_COUNT_AT_(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, _17, _18, _19, _20, \
                            _21, _22, _23, _24, _25, _26, _27, _28, _29, _30, _31, _32, n, ...)                        \
  n
#define VX_RECORD_CAT_(a, b) VX_RECORD_CAT2_(a, b)
#define VX_RECORD_CAT2_(a, b) a##b
#define VX_RECORD_FIELDS_(T, ...) VX_RECORD_CAT_(VX_RECORD_F, VX_RECORD_COUNT_(__VA_ARGS__))(T, __VA_ARGS__)
#define VX_RECORD_F1(T, m) VX_RECORD_FIELD_(T, m)
#define VX_RECORD_F2(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F1(T, __VA_ARGS__)
#define VX_RECORD_F3(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F2(T, __VA_ARGS__)
#define VX_RECORD_F4(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F3(T, __VA_ARGS__)
#define VX_RECORD_F5(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F4(T, __VA_ARGS__)
#define VX_RECORD_F6(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F5(T, __VA_ARGS__)
#define VX_RECORD_F7(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F6(T, __VA_ARGS__)
#define VX_RECORD_F8(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F7(T, __VA_ARGS__)
#define VX_RECORD_F9(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F8(T, __VA_ARGS__)
#define VX_RECORD_F10(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F9(T, __VA_ARGS__)
#define VX_RECORD_F11(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F10(T, __VA_ARGS__)
#define VX_RECORD_F12(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F11(T, __VA_ARGS__)
#define VX_RECORD_F13(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F12(T, __VA_ARGS__)
#define VX_RECORD_F14(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F13(T, __VA_ARGS__)
#define VX_RECORD_F15(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F14(T, __VA_ARGS__)
#define VX_RECORD_F16(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F15(T, __VA_ARGS__)
#define VX_RECORD_F17(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F16(T, __VA_ARGS__)
#define VX_RECORD_F18(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F17(T, __VA_ARGS__)
#define VX_RECORD_F19(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F18(T, __VA_ARGS__)
#define VX_RECORD_F20(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F19(T, __VA_ARGS__)
#define VX_RECORD_F21(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F20(T, __VA_ARGS__)
#define VX_RECORD_F22(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F21(T, __VA_ARGS__)
#define VX_RECORD_F23(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F22(T, __VA_ARGS__)
#define VX_RECORD_F24(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F23(T, __VA_ARGS__)
#define VX_RECORD_F25(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F24(T, __VA_ARGS__)
#define VX_RECORD_F26(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F25(T, __VA_ARGS__)
#define VX_RECORD_F27(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F26(T, __VA_ARGS__)
#define VX_RECORD_F28(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F27(T, __VA_ARGS__)
#define VX_RECORD_F29(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F28(T, __VA_ARGS__)
#define VX_RECORD_F30(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F29(T, __VA_ARGS__)
#define VX_RECORD_F31(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F30(T, __VA_ARGS__)
#define VX_RECORD_F32(T, m, ...) VX_RECORD_FIELD_(T, m), VX_RECORD_F31(T, __VA_ARGS__)

template <class T, class = void>
struct is_record : std::false_type {};
template <class T>
struct is_record<T, std::void_t<decltype(RecordSchema<T>::fields)>> : std::true_type {};
template <class T>
inline constexpr bool is_record_v = is_record<T>::value;

template <class T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordSchema<T>::fields)>>;
}

// A record whose array form must hold exactly its N elements (a pair of bounds, say) refuses a
// longer array as not matching "struct {Name} with {N} elements" too, as it refuses a shorter one.
template <class T>
struct ExactArrayLength : std::false_type {};

namespace records_detail {

template <class F, class R>
auto& member_of(const F& f, R& rec) {
  return rec.*(f.member);
}

// Decodes one given value (key present or array element present) into the record.
template <class F, class R>
std::optional<std::string> decode_present(const F& f, R& rec, const Json& v) {
  using M = typename F::member_type;
  using C = typename F::codec;
  auto& m = member_of(f, rec);
  if constexpr (is_patch<M>::value) {
    if (v.is_null()) {
      m = M::clear();
      return std::nullopt;
    }
    auto r = C::decode(v);
    if (!r) return std::move(r.error());
    m = M::set(std::move(*r));
  } else if constexpr (is_std_optional<M>::value) {
    if (v.is_null()) {
      m.reset();
      return std::nullopt;
    }
    auto r = C::decode(v);
    if (!r) return std::move(r.error());
    m = std::move(*r);
  } else {
    if (f.null_as_absent && v.is_null()) return std::nullopt;
    auto r = C::decode(v);
    if (!r) return std::move(r.error());
    m = std::move(*r);
  }
  return std::nullopt;
}

template <class F, class R>
void encode_member(const F& f, const R& rec, Json::object_t& obj) {
  using M = typename F::member_type;
  using C = typename F::codec;
  const auto& m = rec.*(f.member);
  if constexpr (is_patch<M>::value) {
    if (m.is_absent()) return;
    if (m.is_clear()) obj.emplace_back(std::string(f.key), Json(nullptr));
    else obj.emplace_back(std::string(f.key), C::encode(m.value));
  } else if constexpr (is_std_optional<M>::value) {
    if (m) obj.emplace_back(std::string(f.key), C::encode(*m));
    else if (!f.omit_when_none) obj.emplace_back(std::string(f.key), Json(nullptr));
  } else {
    obj.emplace_back(std::string(f.key), C::encode(m));
  }
}

constexpr bool must_stand(Presence p) { return p == Presence::Required || p == Presence::OptionalElement; }

template <class T>
std::string struct_expectation() {
  return "struct " + std::string(RecordSchema<T>::name);
}

template <class T>
std::string length_expectation() {
  return "struct " + std::string(RecordSchema<T>::name) + " with " + std::to_string(field_count<T>()) + " elements";
}

template <class T, std::size_t... I>
Decoded<T> decode_object(const Json& v, std::index_sequence<I...>) {
  constexpr auto& fields = RecordSchema<T>::fields;
  constexpr std::size_t N = sizeof...(I);
  static constexpr std::array<std::string_view, N> keys{std::get<I>(fields).key...};
  T out{};
  std::array<bool, N> seen{};
  std::optional<std::string> err;
  for (const auto& [k, val] : v.get_ref<const Json::object_t&>()) {
    std::size_t at = N;
    for (std::size_t i = 0; i < N; ++i) {
      if (keys[i] == k) {
        at = i;
        break;
      }
    }
    if (at == N) continue;  // unknown key: its value is not looked at
    seen[at] = true;
    ((at == I ? (err = decode_present(std::get<I>(fields), out, val), true) : false) || ...);
    if (err) return std::unexpected(std::move(*err));
  }
  // The first required field that is missing, in field order.
  std::optional<std::string> missing;
  ((!missing && !seen[I] && std::get<I>(fields).presence == Presence::Required
        ? (missing = missing_field_text(std::get<I>(fields).key), true)
        : false) ||
   ...);
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

template <class T, std::size_t... I>
Decoded<T> decode_array(const Json& v, std::index_sequence<I...>) {
  constexpr auto& fields = RecordSchema<T>::fields;
  constexpr std::size_t N = sizeof...(I);
  const std::size_t len = v.size();
  T out{};
  std::optional<std::string> err;
  auto one = [&](const auto& f, std::size_t i) -> bool {  // true: stop
    if (i < len) {
      err = decode_present(f, out, v[i]);
      return err.has_value();
    }
    if (must_stand(f.presence)) {
      err = invalid_length_text(i, length_expectation<T>());
      return true;
    }
    return false;  // left out: keeps its default
  };
  (one(std::get<I>(fields), I) || ...);
  if (err) return std::unexpected(std::move(*err));
  if (len > N) {
    return std::unexpected(
        invalid_length_text(len, ExactArrayLength<T>::value ? length_expectation<T>() : "fewer elements in array"));
  }
  return out;
}

// One value through codec C, written as write_json would write C::encode(x).
template <class C, class X>
void write_with(std::string& out, const X& x) {
  if constexpr (std::is_same_v<C, MemberCodec<X>>) {
    write_encoded<X>(out, x);
  } else {
    write_json_to(out, C::encode(x));
  }
}

// The member as encode_member would add it, written straight after the object's previous members.
template <class F, class R>
void write_member(const F& f, const R& rec, std::string& out, bool& first) {
  using M = typename F::member_type;
  using C = typename F::codec;
  const auto& m = rec.*(f.member);
  auto key = [&] {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, f.key);
    out.push_back(':');
  };
  if constexpr (is_patch<M>::value) {
    if (m.is_absent()) return;
    key();
    if (m.is_clear()) out += "null";
    else write_with<C>(out, m.value);
  } else if constexpr (is_std_optional<M>::value) {
    if (m) {
      key();
      write_with<C>(out, *m);
    } else if (!f.omit_when_none) {
      key();
      out += "null";
    }
  } else {
    key();
    write_with<C>(out, m);
  }
}

template <class T, std::size_t... I>
void write_fields(std::string& out, const T& rec, std::index_sequence<I...>) {
  constexpr auto& fields = RecordSchema<T>::fields;
  bool first = true;
  out.push_back('{');
  (write_member(std::get<I>(fields), rec, out, first), ...);
  out.push_back('}');
}

template <class T, std::size_t... I>
Json encode_fields(const T& rec, std::index_sequence<I...>) {
  constexpr auto& fields = RecordSchema<T>::fields;
  Json j(Json::value_t::object);
  auto& obj = j.get_ref<Json::object_t&>();
  obj.reserve(sizeof...(I));
  (encode_member(std::get<I>(fields), rec, obj), ...);
  return j;
}

}  // namespace records_detail

template <class T>
Decoded<T> decode_record(const Json& v) {
  constexpr auto seq = std::make_index_sequence<field_count<T>()>();
  if (v.is_object()) return records_detail::decode_object<T>(v, seq);
  if (v.is_array()) return records_detail::decode_array<T>(v, seq);
  return std::unexpected(invalid_type(v, records_detail::struct_expectation<T>()));
}

template <class T>
Json encode_record(const T& rec) {
  return records_detail::encode_fields(rec, std::make_index_sequence<field_count<T>()>());
}

template <class T>
void write_record(std::string& out, const T& rec) {
  records_detail::write_fields(out, rec, std::make_index_sequence<field_count<T>()>());
}

// A module's records are compiled once, in its records.cpp, instead of in every file that reads
// or writes them: its records.hpp lists them, `#define VX_<M>_RECORDS(X) X(A) X(B) ...`, and
// declares them with `VX_<M>_RECORDS(VX_RECORD_EXTERN)` after the last schema; its records.cpp
// writes `VX_<M>_RECORDS(VX_RECORD_INSTANTIATE)`. Both inside namespace vx.
#define VX_RECORD_EXTERN(T)                                 \
  extern template Decoded<T> decode_record<T>(const Json&); \
  extern template Json encode_record<T>(const T&);          \
  extern template void write_record<T>(std::string&, const T&);
#define VX_RECORD_INSTANTIATE(T)                     \
  template Decoded<T> decode_record<T>(const Json&); \
  template Json encode_record<T>(const T&);          \
  template void write_record<T>(std::string&, const T&);

template <class T>
struct Decoder<T, std::enable_if_t<is_record_v<T>>> {
  static Decoded<T> decode(const Json& v) { return decode_record<T>(v); }
};

template <class T>
struct Encoder<T, std::enable_if_t<is_record_v<T>>> {
  static Json encode(const T& v) { return encode_record(v); }
  static void write_to(std::string& out, const T& v) { write_record(out, v); }
};

// The fields of a base record followed by more: for rows that open with another record's keys in
// one flat object (struct Row : Base { ... }).
template <class Base, class... More>
constexpr auto extend_fields(More... more) {
  return std::tuple_cat(RecordSchema<Base>::fields, std::make_tuple(more...));
}

// A JSON object keyed by text (count maps and the like); keys in the map's order.
template <class V>
struct Encoder<std::map<std::string, V>> {
  static Json encode(const std::map<std::string, V>& m) {
    Json j(Json::value_t::object);
    auto& obj = j.get_ref<Json::object_t&>();
    obj.reserve(m.size());
    for (const auto& [k, v] : m) obj.emplace_back(k, Encoder<V>::encode(v));
    return j;
  }
};

template <class V>
struct Decoder<std::map<std::string, V>> {
  static Decoded<std::map<std::string, V>> decode(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
    std::map<std::string, V> out;
    for (const auto& [k, e] : v.get_ref<const Json::object_t&>()) {
      VX_TRY(auto r, Decoder<V>::decode(e));
      out.emplace(k, std::move(r));
    }
    return out;
  }
};

// ---- shared value codecs -------------------------------------------------------------------

// A 16-byte id written as the hyphenated lower-case 8-4-4-4-12 form; read from that form or from
// 32 hexadecimal digits, either case.
using Uuid16 = std::array<std::uint8_t, 16>;
std::string uuid16_hyphenated(const Uuid16& id);
std::optional<Uuid16> parse_uuid16(std::string_view text);

struct HyphenatedUuidCodec {
  static Json encode(const Uuid16& id) { return uuid16_hyphenated(id); }
  static Decoded<Uuid16> decode(const Json& v);
  static Json shape() { return "string"; }
};

}  // namespace vx
