#pragma once
// The one routine through which the core lets the interface reach a user file: it must be an
// existing file outside the application's own folders and outside the system and key locations.
// What is added to the scope is the canonical path that was checked, never the text received, so a
// link retargeted later (or a relative path read in another folder) cannot widen the grant.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/states.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "platform/fs_scope.hpp"

namespace vx::app {

inline constexpr std::string_view kProtectedLocationMessage =
    "VALTRIX ne peut pas ouvrir un fichier de cet emplacement";

// Success, or InvalidInput "empty path" / "fichier introuvable" / "un fichier est attendu",
// PermissionDenied kProtectedLocationMessage, Internal "fs scope grant: {}".
Expected<void, AppError> grant_user_file(platform::FsScope& scope, const std::string& path,
                                         const StorageState& storage);

// Whether a canonical path lies in a protected place (the application's folders aside).
bool is_protected_location(const std::filesystem::path& canonical);

// The application's own folders: the application-data folder (the pointer and the logs), the
// current data folder and the default one, each as stored and, when it differs, in its canonical
// form. Nothing at or below them belongs to the user: losing "valtrix.db", its journal or "auth/"
// loses the account.
std::vector<std::filesystem::path> application_folders(const StorageState& storage);

// Whether a canonical path is one of the application's own folders or lies below one, by whole
// components ("/data" does not hold "/data2/x").
bool is_in_application_folders(const std::filesystem::path& canonical, const StorageState& storage);

}  // namespace vx::app
