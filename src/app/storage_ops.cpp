#include "app/storage_ops.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "app/logging.hpp"
#include "platform/fs_util.hpp"

namespace vx::app {

using platform::path_text;

Expected<void, AppError> set_storage_pointer(const StorageState& state, const std::string& new_path) {
  fs::path target(new_path);
  if (!target.is_absolute()) return std::unexpected(AppError::invalid_input("Le chemin doit être absolu"));
  struct stat st{};
  if (::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(AppError::invalid_input(fmt::format(
        "Le dossier {} n'existe pas (ou n'est pas un dossier). Branchez le volume ou vérifiez le chemin.", new_path)));
  }
  if (auto r = write_storage_config(state.app_data_dir, target); !r) return r;
  logger(kTargetStorage)
      ->info("Pointeur storage.json corrigé vers {} — fermeture de l'application (relance manuelle)",
             path_text(target));
  return {};
}

Expected<void, AppError> reset_storage_pointer(const StorageState& state) {
  if (!state.is_custom) {
    return std::unexpected(AppError::invalid_input("Déjà sur le dossier par défaut — rien à réinitialiser"));
  }
  fs::path pointer = state.app_data_dir / kPointerFileName;
  struct stat st{};
  if (::lstat(pointer.c_str(), &st) == 0) {
    if (::unlink(pointer.c_str()) != 0) {
      return std::unexpected(app_error_from_io(platform::error_text({errno, std::generic_category()})));
    }
    // Makes the removal durable where the folder can be flushed; it has happened either way.
    (void)platform::fsync_path(state.app_data_dir);
  }
  logger(kTargetStorage)
      ->info("Pointeur storage.json supprimé (retour au défaut {}) — fermeture de l'application",
             path_text(state.default_data_dir));
  return {};
}

Expected<void, AppError> check_residual_cleanup(const StorageState& state) {
  if (!state.is_custom) {
    return std::unexpected(AppError::invalid_input("Pas de résidus à nettoyer : vous êtes sur le dossier par défaut"));
  }
  // Compared once links, "." and ".." are resolved: a pointer that reaches the default folder by
  // another spelling must never let the clean-up delete the live database and keys. A current folder
  // inside the default one is refused too (it could be the default's "auth" folder itself).
  auto def = comparable_path(state.default_data_dir);
  auto cur = comparable_path(state.data_dir);
  if (path_equal(state.default_data_dir, state.data_dir) || path_starts_with(cur, def)) {
    return std::unexpected(
        AppError::invalid_input("default_dir == current_dir, impossible : appartient à l'invariant is_custom"));
  }
  return {};
}

std::uint32_t remove_residuals(const fs::path& default_dir) {
  std::uint32_t count = 0;
  for (const auto& item : DATA_ITEMS) {
    fs::path p = default_dir / item.name;
    struct stat st{};
    if (::stat(p.c_str(), &st) != 0) continue;
    remove_with_retry(p, S_ISDIR(st.st_mode));
    struct stat after{};
    if (::lstat(p.c_str(), &after) != 0 && errno == ENOENT) ++count;
  }
  return count;
}

}  // namespace vx::app
