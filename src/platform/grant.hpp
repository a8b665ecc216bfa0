#pragma once
// The one routine through which the core lets the interface reach a user file: it must be an
// existing file outside the application's own folders and outside the system and key locations,
// judged by the shared rule of platform/chosen_files.hpp (on the folder that holds it, by identity).
// What is added to the scope is the canonical path that was checked, never the text received, so a
// link retargeted later (or a relative path read in another folder) cannot widen the grant.

#include <expected>
#include <string>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_scope.hpp"
#include "platform/storage_state.hpp"

namespace vx::platform {

inline constexpr std::string_view kProtectedLocationMessage =
    "VALTRIX ne peut pas ouvrir un fichier de cet emplacement";

// Success, or InvalidInput "empty path" / "fichier introuvable" / "un fichier est attendu",
// PermissionDenied kProtectedLocationMessage, Internal "fs scope grant: {}".
Expected<void, AppError> grant_user_file(FsScope& scope, const std::string& path, const StorageState& storage);

}  // namespace vx::platform
