#pragma once
// The result type of every fallible operation (`Result<T>`, `Check`, `StoreCheck`, `Decoded<T>`
// are aliases of it): a std::expected<T, E> that may not be dropped. g++ 12's std::expected is not
// [[nodiscard]], so a call whose error nobody looks at compiles silently; with this type and the
// build's -Werror=unused-result it does not compile (tests/base/nodiscard_check.py proves it).
// A result dropped on purpose is written `(void)call(...);` with a comment saying why.
//
// It is a std::expected, and is made from one of the same types (and from std::unexpected), so
// code written against either meets the other unchanged. The traps:
// - A trait that matches std::expected<T, E> by its specialization does not match this type
//   (is_expected and ValueOf in ipc/command.hpp know both). A function template taking
//   `std::expected<T, E>&&` does deduce from it.
// - Direct-initializing a plain std::expected<bool, E> from an Expected<bool, E>
//   (`std::expected<bool, E>{r}`, emplace, a coroutine's co_return into one) picks the value
//   constructor, bool from the result's has_value(): the value is lost. Copy-initialization
//   (`=`, return) is right. Hence results are spelled Expected everywhere, never the plain type.
// - g++ 12's std::expected has no and_then/transform; a later library's would return a plain
//   std::expected, unchecked again (tests/base/expected_test.cpp notices when they appear).

#include <expected>
#include <type_traits>
#include <utility>

namespace vx {

template <class V>
inline constexpr bool is_unexpected_v = false;
template <class G>
inline constexpr bool is_unexpected_v<std::unexpected<G>> = true;

template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  using Base::operator=;

  constexpr Expected() = default;
  constexpr Expected(const Base& b) : Base(b) {}
  constexpr Expected(Base&& b) noexcept(std::is_nothrow_move_constructible_v<Base>) : Base(std::move(b)) {}

  // std::expected's own `operator==(const expected&, const U&)` (against a value) takes another
  // result for the value and recurses, or ties with its reversed form: results compare as results,
  // and against a value either way round.
  friend constexpr bool operator==(const Expected& a, const Base& b) { return static_cast<const Base&>(a) == b; }
  template <class U, class G>
  friend constexpr bool operator==(const Expected& a, const Expected<U, G>& b) {
    return static_cast<const Base&>(a) == static_cast<const std::expected<U, G>&>(b);
  }
  template <class G>
  friend constexpr bool operator==(const Expected& a, const std::unexpected<G>& u) {
    return static_cast<const Base&>(a) == u;
  }
  template <class V>
    requires(!std::is_base_of_v<std::expected<T, E>, V> && !is_unexpected_v<V>)
  friend constexpr bool operator==(const Expected& a, const V& v) {
    return static_cast<const Base&>(a) == v;
  }
};

}  // namespace vx
