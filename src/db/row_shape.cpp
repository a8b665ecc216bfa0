#include "db/row_shape.hpp"

#include <fmt/format.h>

namespace vx::db::detail {

AppError unknown_enum_text(int index, std::string_view what, std::string_view stored) {
  return AppError::db(
      fmt::format("Conversion error from type Text at index: {}, unknown {} '{}'", index, what, stored));
}

}  // namespace vx::db::detail
