/*
 * Turns a failed open, or a refusal by the chosen-file check, into a French sentence naming the
 * path. The overload for a refusal settles some cases itself and hands the rest to the errno
 * overload, which picks the wording by number. Both answer an empty path first, and both give none
 * when the failure is not the path's own, leaving the caller to report it.
 */
#include "platform/path_mistakes.hpp"

#include <sys/stat.h>

#include <cerrno>

#include <fmt/format.h>

namespace vx::platform {

namespace {

// Always gives a mistake: stat follows links, so a link to a folder counts as a folder, and a path
// that stat can't read gets the general wording.
std::optional<PathMistake> not_a_file(std::string_view path) {
  struct stat st{};
  const std::string p(path);
  if (::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    return PathMistake{false, fmt::format("« {} » est un dossier, pas un fichier", path)};
  }
  return PathMistake{false, fmt::format("« {} » n'est pas un fichier ordinaire", path)};
}

}  // namespace

PathMistake no_path_given() { return PathMistake{false, "aucun chemin de fichier n'a été donné"}; }

std::optional<PathMistake> path_mistake(std::string_view path, std::error_code io, PathUse use) {
  if (path.empty()) return no_path_given();
  // Numbers mean errno values only in these two categories; a 2 from another one need not be
  // ENOENT.
  if (io.category() != std::generic_category() && io.category() != std::system_category()) return std::nullopt;
  switch (io.value()) {
    case ENOENT:
      if (use == PathUse::Write) {
        return PathMistake{true, fmt::format("le dossier qui devait contenir « {} » n'existe pas", path)};
      }
      return PathMistake{true, fmt::format("le fichier « {} » n'existe pas", path)};
    case EISDIR: return not_a_file(path);
    case ENOTDIR: return PathMistake{false, fmt::format("le chemin « {} » passe par un fichier, pas un dossier", path)};
    case EACCES:
    case EPERM: return PathMistake{false, fmt::format("accès refusé à « {} »", path)};
    case ENAMETOOLONG: return PathMistake{false, fmt::format("le chemin « {} » est trop long", path)};
    case ELOOP: return PathMistake{false, fmt::format("le chemin « {} » passe par trop de liens", path)};
    case EROFS: return PathMistake{false, fmt::format("« {} » est sur un support en lecture seule", path)};
    case ENXIO:
    case ENODEV: return not_a_file(path);
    default: return std::nullopt;
  }
}

std::optional<PathMistake> path_mistake(std::string_view path, const ChosenPathError& e, PathUse use) {
  if (path.empty()) return no_path_given();
  switch (e.refusal) {
    case Refusal::OwnFolder:
    case Refusal::ProtectedLocation: return std::nullopt;
    case Refusal::NotAFile: return not_a_file(path);
    case Refusal::InvalidName: return PathMistake{false, fmt::format("« {} » ne nomme aucun fichier", path)};
    case Refusal::NotFound: {
      // An empty code would reach the default case and give none, so ENOENT stands in for it. A
      // code without its own sentence, such as EIO, falls through to the plain not-found answer
      // below.
      auto m = path_mistake(path, e.io ? e.io : std::make_error_code(std::errc::no_such_file_or_directory), use);
      if (m) return m;
      return PathMistake{true, fmt::format("le fichier « {} » n'existe pas", path)};
    }
    case Refusal::Io: return path_mistake(path, e.io, use);
  }
  return std::nullopt;
}

}  // namespace vx::platform
