#include "mindro/errors.hpp"

namespace vx {
namespace {
constexpr std::string_view kNames[] = {VX_MINDRO_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

std::string_view MindroError::kind_name() const { return error_kind_name(kNames, kind); }

Json serialize_mindro_error(const MindroError& e) {
  if (e.kind == MindroError::Kind::SessionRequired) return error_kind_only(e.kind_name());
  return error_kind_message(e.kind_name(), e.message);
}

MindroError mindro_error_from_app_error(const AppError& e) { return module_error_from_app<MindroError>(e); }

}  // namespace vx
