#include "db/errors.hpp"

namespace vx {
namespace {
constexpr std::string_view kNames[] = {VX_STORE_ERROR_KINDS(VX_ERROR_KIND_NAME)};
}  // namespace

std::string_view StoreError::kind_name() const { return error_kind_name(kNames, kind); }

Json serialize_store_error(const StoreError& e) {
  if (e.kind == StoreError::Kind::SessionRequired) return error_kind_only(e.kind_name());
  return error_kind_message(e.kind_name(), e.message);
}

StoreError store_error_from_app_error(const AppError& e) { return module_error_from_app<StoreError>(e); }

}  // namespace vx
