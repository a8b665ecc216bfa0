/*
 * Turns an AppError into its two texts, the display line and the {"kind","message"} JSON, and
 * builds the JSON frames that error_frame_to_ipc uses for module errors. The converters at the end
 * wrap foreign error text as Internal.
 */
#include "base/error.hpp"

#include <array>

namespace vx {
namespace {

// Indexed by the numeric value of AppError::Kind, so the order must match the enumeration:
// NotFound is 2 and picks the third entry.
constexpr std::array<std::string_view, 6> kAppNames = {"Db",           "Crypto",  "NotFound", "PermissionDenied",
                                                       "InvalidInput", "Internal"};

}  // namespace

std::string_view AppError::kind_name() const {
  auto i = static_cast<std::size_t>(kind);
  return i < kAppNames.size() ? kAppNames[i] : std::string_view("Internal");
}

std::string AppError::display() const {
  switch (kind) {
    case Kind::Db: return "Database error: " + message;
    case Kind::Crypto: return "Crypto error: " + message;
    case Kind::NotFound: return "Not found: " + message;
    case Kind::PermissionDenied: return "Permission denied: " + message;
    case Kind::InvalidInput: return "Invalid input: " + message;
    case Kind::Internal: return "Internal error: " + message;
  }
  // Reached only when kind holds a value outside the enumeration; kind_name() likewise falls back
  // to "Internal".
  return "Internal error: " + message;
}

// Leaves the "message" key out altogether instead of writing null.
Json error_kind_only(std::string_view kind) {
  Json j = Json::object();
  j["kind"] = std::string(kind);
  return j;
}

Json error_kind_message(std::string_view kind, Json message) {
  Json j = Json::object();
  j["kind"] = std::string(kind);
  j["message"] = std::move(message);
  return j;
}

Json app_error_to_ipc(const AppError& e) {
  Json j = Json::object();
  j["kind"] = std::string(e.kind_name());
  j["message"] = e.message;
  return j;
}

AppError app_error_from_io(std::string_view m) { return AppError::internal(std::string(m)); }
AppError app_error_from_json(std::string_view m) { return AppError::internal(std::string(m)); }
AppError app_error_from_join_error(std::string_view d) {
  return AppError::internal("task join error: " + std::string(d));
}

}  // namespace vx
