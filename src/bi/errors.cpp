#include "bi/errors.hpp"

namespace vx {
namespace {
constexpr std::string_view kNames[] = {VX_BI_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

std::string_view BiError::kind_name() const { return error_kind_name(kNames, kind); }

Json serialize_bi_error(const BiError& e) {
  if (e.kind == BiError::Kind::SessionRequired) return error_kind_only(e.kind_name());
  return error_kind_message(e.kind_name(), e.message);
}

BiError bi_error_from_app_error(const AppError& e) { return module_error_from_app<BiError>(e); }

}  // namespace vx
