#pragma once
// Merging an update's patch into the stored record, field by field.
//
//   Patch<T> (clearable column): absent keeps, null clears, a value replaces.
//   std::optional<T> on a NOT NULL column: absent or null keeps, a value replaces.

#include <optional>

#include "base/records.hpp"

namespace vx {

template <class T>
void apply_patch(std::optional<T>& current, const Patch<T>& change) {
  if (!change.is_absent()) current = change.stored();
}

template <class T>
void apply_patch(T& current, const std::optional<T>& change) {
  if (change) current = *change;
}

// Whether a field asks for any change (the empty-patch test of every update).
template <class T>
bool is_given(const Patch<T>& change) {
  return !change.is_absent();
}
template <class T>
bool is_given(const std::optional<T>& change) {
  return change.has_value();
}

}  // namespace vx
