#pragma once
// A Store build keeps its data in "VALTRIX" under the user's profile folder. The first time it
// starts on a machine where the site-download build left its data in the application-data folder,
// it takes that data over: copied into the staging folder ".reprise", flushed, then moved into place
// with the database file last, so that its presence shows a finished take-over.

#include <expected>
#include <filesystem>
#include <string>

#include "base/expected.hpp"

namespace vx::app {

namespace fs = std::filesystem;

inline constexpr std::string_view kStoreFolderName = "VALTRIX";
inline constexpr std::string_view kStagingFolderName = ".reprise";
inline constexpr std::string_view kReadmeName = "A-LIRE.txt";
extern const std::string_view kReadmeText;  // 253 bytes, CR LF line ends

// Creates the Store folder, takes the data over when the Store folder has no database and the
// source has one, and writes the read-me when absent. The error is the system's text.
Expected<void, std::string> prepare_store_data_dir(const fs::path& store, const fs::path& source);

Expected<void, std::string> take_over_site_data(const fs::path& source, const fs::path& store);

void write_readme(const fs::path& store);

// Refuses a database that another process has open (SQLite's locks on the file or on its "-shm"
// file are probed without taking them).
Expected<void, std::string> check_database_not_in_use(const fs::path& db_file);

}  // namespace vx::app
