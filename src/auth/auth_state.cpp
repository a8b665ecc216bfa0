#include "auth/auth_state.hpp"

#include <mutex>
#include <shared_mutex>

namespace vx {

struct AuthState::Shared {
  std::filesystem::path auth_dir;
  std::filesystem::path db_path;
  mutable std::shared_mutex mu;
  bool has_session = false;
};

AuthState::AuthState(std::filesystem::path auth_dir, std::filesystem::path db_path)
    : shared_(std::make_shared<Shared>()) {
  shared_->auth_dir = std::move(auth_dir);
  shared_->db_path = std::move(db_path);
}
AuthState::~AuthState() = default;
AuthState::AuthState(const AuthState&) = default;
AuthState& AuthState::operator=(const AuthState&) = default;

const std::filesystem::path& AuthState::auth_dir() const { return shared_->auth_dir; }
const std::filesystem::path& AuthState::db_path() const { return shared_->db_path; }

std::expected<void, AuthError> AuthState::clear_session() {
  std::unique_lock lock(shared_->mu);
  shared_->has_session = false;
  return {};
}

bool AuthState::is_authenticated() const {
  std::shared_lock lock(shared_->mu);
  return shared_->has_session;
}

}  // namespace vx
