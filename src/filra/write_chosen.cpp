#include "filra/write_chosen.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>

#include "base/json.hpp"
#include "filra/fd.hpp"
#include "filra/protect.hpp"
#include "platform/own_folders.hpp"
#include "platform/save_targets.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {
namespace {

constexpr int kTemporaryNameTries = 16;

std::unexpected<FilraError> refuse(std::string text) { return fail(Kind::InvalidInput, std::move(text)); }

std::string too_large_text() {
  return fmt::format("fichier trop volumineux pour être enregistré ({} Mio au plus)", platform::kWriteFileLimit >> 20);
}

std::unexpected<FilraError> system_failure(int err) {
  if (err == ENOSPC || err == EDQUOT)
    return fail(Kind::IoError, "espace disque insuffisant : le fichier n'a pas été modifié");
  if (err == EACCES || err == EPERM || err == EROFS) {
    return fail(Kind::PermissionDenied, "écriture refusée à cet emplacement");
  }
  // The kind as the system says it; the words the user's.
  FilraError e = filra_error_from_errno(err, std::strerror(err));
  e.message = fmt::format("le fichier n'a pas pu être écrit (erreur système {})", err);
  return std::unexpected(std::move(e));
}

// Whether the folder open as `folder` may receive a file the user chose: neither one of the
// application's own folders (nor below one) nor a system or key location, judged by the identity
// of the folder and of each folder above it (the platform's one rule for chosen files).
Result<void> check_destination(int folder, const StorageState& storage) {
  if (platform::placement_of(folder, platform::protected_ids(storage)) != platform::Placement::User) {
    return fail(Kind::PathNotAllowed, "VALTRIX n'enregistre pas de fichier à cet emplacement");
  }
  return {};
}

// The names the temporary file is tried under: random, hidden, beside the target.
std::vector<std::string> temporary_names(const std::string& name) {
  std::vector<std::string> out;
#ifdef VALTRIX_TEST_SEAMS
  // Tests plant links at the first names tried.
  if (const char* v = std::getenv("VALTRIX_TEST_SAVE_TEMP_NAMES"); v && *v) {
    std::string list(v);
    for (std::size_t i = 0; i <= list.size();) {
      const std::size_t j = std::min(list.find(',', i), list.size());
      if (j > i) out.push_back(list.substr(i, j - i));
      i = j + 1;
    }
  }
#endif
  std::string stem = name.substr(0, std::min<std::size_t>(name.size(), 64));
  while (out.size() < kTemporaryNameTries) {
    unsigned char raw[8];
    randombytes_buf(raw, sizeof raw);
    char hex[2 * sizeof raw + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    out.push_back(fmt::format(".{}.{}.partiel", stem, hex));
  }
  return out;
}

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1u << 24));
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

namespace {

std::unexpected<FilraError> not_base64() { return refuse("contenu illisible (base64 attendu)"); }

// The length base64 text of `text.size()` characters decodes to, its padding counted; none for a
// length no base64 text has.
std::optional<std::size_t> decoded_length(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() > 1 && text[text.size() - 2] == '=') ++padding;
  return text.size() / 4 * 3 - padding;
}

// The text decoded and written a piece at a time; only the last piece may end with padding.
Result<void> write_decoded(int fd, std::string_view text) {
  std::vector<unsigned char> out(kDecodePieceBytes / 4 * 3);
  for (std::size_t at = 0; at < text.size(); at += kDecodePieceBytes) {
    const std::string_view piece = text.substr(at, kDecodePieceBytes);
    if (at + piece.size() < text.size() && piece.back() == '=') return not_base64();
    std::size_t len = 0;
    if (sodium_base642bin(out.data(), out.size(), piece.data(), piece.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0) {
      return not_base64();
    }
    VX_CHECK(write_all(fd, std::string_view(reinterpret_cast<const char*>(out.data()), len)));
  }
  return {};
}

}  // namespace

std::optional<FilraError> write_request_refusal(std::string_view request) {
  const auto args = json_member_text(request, "args");
  const auto data = args ? json_member_text(*args, "data") : std::nullopt;
  if (!data || data->size() < 2 || data->front() != '"') return std::nullopt;
  const std::string_view text = data->substr(1, data->size() - 2);
  if (text.find('\\') != std::string_view::npos) return std::nullopt;
  const auto length = decoded_length(text);
  if (!length || *length <= platform::kWriteFileLimit) return std::nullopt;
  return filra_error(Kind::InvalidInput, too_large_text());
}

Result<ChosenContent> chosen_file_content(std::optional<std::string>&& data, const std::optional<std::string>& upload) {
  if (data.has_value() == upload.has_value()) return refuse("le contenu du fichier est attendu (data ou upload)");
  if (upload) {
    auto bytes = platform::take_upload(*upload);
    if (!bytes) return refuse("contenu à enregistrer introuvable ou expiré");
    if (bytes->size() > platform::kWriteFileLimit) return refuse(too_large_text());
    return ChosenContent{std::move(*bytes), false};
  }
  const auto length = decoded_length(*data);
  if (!length) return not_base64();
  if (*length > platform::kWriteFileLimit) return refuse(too_large_text());
  return ChosenContent{std::move(*data), true};
}

Result<std::string> chosen_file_bytes(std::optional<std::string>&& data, const std::optional<std::string>& upload) {
  VX_TRY(ChosenContent content, chosen_file_content(std::move(data), upload));
  if (!content.base64) return std::move(content.text);
  std::string out(*decoded_length(content.text), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), content.text.data(),
                        content.text.size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return not_base64();
  }
  out.resize(len);
  return out;
}

Result<ChosenFile> open_chosen_file(const std::string& path, const StorageState& storage) {
  const auto target = platform::find_save_target(path);
  if (!target) return refuse("emplacement non choisi dans la fenêtre d'enregistrement");

  // The folder the user chose, opened once by its real path; a link put in its place is refused
  // by O_NOFOLLOW and O_DIRECTORY together, another folder by its identity.
  UniqueFd folder(::open(target->folder.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  const std::string changed = "le dossier choisi a changé depuis : choisissez à nouveau l'emplacement";
  if (!folder) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return fail(Kind::PathNotAllowed, changed);
    return system_failure(errno);
  }
  struct stat fst{};
  if (::fstat(folder.get(), &fst) != 0) return system_failure(errno);
  const auto real = real_path_of_fd(folder.get());
  if (fst.st_dev != target->folder_dev || fst.st_ino != target->folder_ino || !real || *real != target->folder) {
    return fail(Kind::PathNotAllowed, changed);
  }
  VX_CHECK(check_destination(folder.get(), storage));

  // What the name holds now, not followed: a folder is refused, a file's mode is kept.
  mode_t mode = 0666;
  bool keep_mode = false;
  struct stat old{};
  if (::fstatat(folder.get(), target->name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(old.st_mode)) return refuse("un dossier porte déjà ce nom");
    if (S_ISREG(old.st_mode)) {
      mode = old.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
      keep_mode = true;
    }
  } else if (errno != ENOENT) {
    return system_failure(errno);
  }

  // O_PATH descriptors serve as the folder of *at calls, but the temporary file and the folder's
  // own sync need real ones.
  UniqueFd dir(::openat(folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return system_failure(errno);
  std::string temporary;
  UniqueFd out;
  for (const auto& candidate : temporary_names(target->name)) {
    out.reset(::openat(dir.get(), candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (out) {
      temporary = candidate;
      break;
    }
    if (errno != EEXIST) return system_failure(errno);
  }
  if (!out) return fail(Kind::IoError, "aucun nom de fichier temporaire libre dans ce dossier");
  ChosenFile file(dir.release(), temporary, target->name, out.release());
  // Ours: created just now by this descriptor, so giving it the old file's bits changes nothing else.
  if (keep_mode && ::fchmod(file.fd(), mode) != 0) return system_failure(errno);
  return file;
}

ChosenFile::ChosenFile(ChosenFile&& o) noexcept
    : dir_(std::exchange(o.dir_, -1)),
      temporary_(std::move(o.temporary_)),
      name_(std::move(o.name_)),
      fd_(std::exchange(o.fd_, -1)) {}

ChosenFile::~ChosenFile() { discard(); }

void ChosenFile::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (dir_ >= 0) {
    if (!temporary_.empty()) ::unlinkat(dir_, temporary_.c_str(), 0);
    ::close(dir_);
  }
  dir_ = -1;
}

Result<std::uint64_t> ChosenFile::size() const {
  struct stat st{};
  if (::fstat(fd_, &st) != 0) return system_failure(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

Result<void> ChosenFile::commit() {
  if (fd_ < 0 || dir_ < 0) return fail(Kind::IoError, "fichier déjà enregistré");
  if (::fsync(fd_) != 0) {
    const int err = errno;
    discard();
    return system_failure(err);
  }
  const int closed = ::close(std::exchange(fd_, -1));
  if (closed != 0) {
    const int err = errno;
    discard();
    return system_failure(err);
  }
  if (::renameat(dir_, temporary_.c_str(), dir_, name_.c_str()) != 0) {
    const int err = errno;
    discard();
    if (err == EISDIR) return refuse("un dossier porte déjà ce nom");
    return system_failure(err);
  }
  temporary_.clear();
  static_cast<void>(::fsync(dir_));  // the rename is done; a folder that cannot sync still holds it
  ::close(std::exchange(dir_, -1));
  return {};
}

Result<void> write_chosen_file(const std::string& path, std::string_view bytes, const StorageState& storage) {
  if (bytes.size() > platform::kWriteFileLimit) return refuse(too_large_text());
  VX_TRY(ChosenFile file, open_chosen_file(path, storage));
  VX_CHECK(write_all(file.fd(), bytes));
  return file.commit();
}

Result<void> write_chosen_content(const std::string& path, const ChosenContent& content, const StorageState& storage) {
  if (!content.base64) return write_chosen_file(path, content.text, storage);
  VX_TRY(ChosenFile file, open_chosen_file(path, storage));
  VX_CHECK(write_decoded(file.fd(), content.text));
  return file.commit();
}

}  // namespace vx::filra
