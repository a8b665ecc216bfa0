#include "bi/sources/sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/text.hpp"
#include "bi/errors.hpp"
#include "db/store_kit.hpp"

namespace vx::bi {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 78> kReservedSourceNames{
    "all",       "alter",   "and",     "any",       "as",       "asc",     "attach",
    "between",   "by",      "case",    "cast",      "column",   "copy",    "create",
    "cross",     "default", "delete",  "desc",      "describe", "detach",  "distinct",
    "drop",      "else",    "end",     "except",    "exists",   "export",  "false",
    "from",      "full",    "group",   "having",    "import",   "in",      "information_schema",
    "inner",     "insert",  "install", "intersect", "into",     "is",      "join",
    "left",      "like",    "limit",   "load",      "main",     "natural", "not",
    "null",      "offset",  "on",      "or",        "order",    "outer",   "pg_catalog",
    "pivot",     "pragma",  "qualify", "right",     "select",   "set",     "show",
    "summarize", "system",  "table",   "temp",      "then",     "true",    "union",
    "unpivot",   "update",  "using",   "values",    "when",     "where",   "window",
    "with"};

constexpr const char* kNotAllowed = "fichier non autorisé : choisissez-le avec le sélecteur de fichiers";
constexpr const char* kUnreachable = "fichier introuvable ou inaccessible";

// One UTF-8 scalar at `i` (an invalid byte counts as a scalar of its own, never a separator).
char32_t decode_at(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = len == 1 ? b : b & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    const auto cb = static_cast<unsigned char>(s[i + k]);
    if ((cb & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (cb & 0x3F);
  }
  i += len;
  return c;
}

bool is_separator(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || vx::is_white_space(c); }

std::optional<fs::path> canonical_of(const fs::path& p) {
  char buf[PATH_MAX];
  if (::realpath(p.c_str(), buf) == nullptr) return std::nullopt;
  return fs::path(buf);
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty()) continue;  // a trailing separator
    if (p == path.end() || *p != *f) return false;
  }
  return true;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (decode_at(s, i) == 0xFFFD) return false;
  }
  return true;
}

}  // namespace

std::string quote_identifier(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::optional<std::int32_t> parse_iso_date(std::string_view t) {
  if (t.size() != 10 || t[4] != '-' || t[7] != '-') return std::nullopt;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) continue;
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
  }
  auto num = [&](std::size_t from, std::size_t n) {
    int v = 0;
    for (std::size_t i = from; i < from + n; ++i) v = v * 10 + (t[i] - '0');
    return v;
  };
  const int y = num(0, 4), m = num(5, 2), d = num(8, 2);
  if (m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  // Days from civil (proleptic Gregorian).
  const int yy = y - (m <= 2 ? 1 : 0);
  const int era = (yy >= 0 ? yy : yy - 399) / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int32_t>(era * 146097 + doe - 719468);
}

fs::path sample_folder(const fs::path& app_data_dir) { return app_data_dir / "exemples" / "analyse"; }

SourceFileContext source_file_context(const fs::path& app_data_dir, const fs::path& data_dir,
                                      const platform::FsScope& scope) {
  return {{app_data_dir, data_dir}, {sample_folder(app_data_dir)}, &scope, std::nullopt, {}};
}

Expected<void, BiError> validate_source_name(std::string_view name) {
  bool ok = !name.empty() && name.size() <= 63;
  for (std::size_t i = 0; ok && i < name.size(); ++i) {
    const char c = name[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    ok = letter || (i > 0 && c >= '0' && c <= '9');
  }
  if (!ok) {
    std::string shown;
    std::size_t chars = 0;
    for (std::size_t i = 0; i < name.size() && chars < 80; ++chars) {
      const std::size_t from = i;
      decode_at(name, i);
      shown.append(name.substr(from, i - from));
    }
    return std::unexpected(BiError::invalid_input(
        fmt::format("nom de source invalide « {} » : attendu ^[A-Za-z_][A-Za-z0-9_]{{0,62}}$", shown)));
  }
  const std::string lower = ascii_lower(name);
  for (auto reserved : kReservedSourceNames) {
    if (lower == reserved) {
      return std::unexpected(BiError::invalid_input(fmt::format("nom de source réservé par SQL : « {} »", name)));
    }
  }
  return {};
}

std::string normalize_column_name(std::string_view name, std::size_t position, std::set<std::string>& used) {
  std::string joined;
  std::size_t piece_start = 0;
  bool in_piece = false;
  for (std::size_t i = 0; i < name.size();) {
    const std::size_t at = i;
    const char32_t c = decode_at(name, i);
    if (is_separator(c)) {
      if (in_piece) {
        if (!joined.empty()) joined += ' ';
        joined.append(name.substr(piece_start, at - piece_start));
        in_piece = false;
      }
    } else if (!in_piece) {
      in_piece = true;
      piece_start = at;
    }
  }
  if (in_piece) {
    if (!joined.empty()) joined += ' ';
    joined.append(name.substr(piece_start));
  }
  if (vx::count_scalars(joined) > 128) {
    std::size_t i = 0;
    for (int k = 0; k < 128; ++k) decode_at(joined, i);
    joined = std::string(vx::trim_white_space(std::string_view(joined).substr(0, i)));
  }
  std::string result = joined.empty() ? fmt::format("col_{}", position) : joined;
  if (used.contains(result)) {
    for (std::size_t n = 2;; ++n) {
      std::string candidate = fmt::format("{}_{}", result, n);
      if (!used.contains(candidate)) {
        result = std::move(candidate);
        break;
      }
    }
  }
  used.insert(result);
  return result;
}

namespace {

Expected<std::string, BiError> checked_path(std::string_view path, BiSource::Kind kind, const SourceFileContext& ctx,
                                            bool& sample);

}  // namespace

Expected<std::string, BiError> check_source_path(std::string_view path, BiSource::Kind kind,
                                                 const SourceFileContext& ctx) {
  bool sample = false;
  return checked_path(path, kind, ctx, sample);
}

namespace {

Expected<std::string, BiError> checked_path(std::string_view path, BiSource::Kind kind, const SourceFileContext& ctx,
                                            bool& sample) {
  if (vx::trim_white_space(path).empty() || path.find('\0') != std::string_view::npos) {
    return std::unexpected(BiError::invalid_input("chemin de fichier vide ou invalide"));
  }
  if (path.front() != '/') return std::unexpected(bi_path_error("le chemin du fichier doit être absolu"));
  const fs::path given{std::string(path)};

  sample = false;
  if (auto canon = canonical_of(given)) {
    for (const auto& folder : ctx.sample_folders) {
      auto cf = canonical_of(folder);
      if (cf && canon->parent_path() == *cf) sample = true;
    }
  }
  const bool scoped = ctx.scope != nullptr;
  if (!sample && (!scoped || !ctx.scope->is_allowed(given))) return std::unexpected(bi_path_error(kNotAllowed));
  auto canonical = canonical_of(given);
  if (!canonical) return std::unexpected(bi_path_error(kUnreachable));
  if (!sample && !ctx.scope->is_allowed(*canonical)) return std::unexpected(bi_path_error(kNotAllowed));

  struct stat st{};
  if (::stat(canonical->c_str(), &st) != 0) return std::unexpected(bi_path_error(kUnreachable));
  if (!S_ISREG(st.st_mode)) return std::unexpected(bi_path_error("le chemin ne désigne pas un fichier"));

  const std::string file = canonical->filename().string();
  const auto dot = file.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : ascii_lower(file.substr(dot + 1));
  const bool csv = kind == BiSource::Kind::Csv;
  const bool ext_ok =
      dot != std::string::npos && (csv ? (ext == "csv" || ext == "tsv" || ext == "txt") : ext == "parquet");
  if (!ext_ok) {
    return std::unexpected(bi_path_error(
        fmt::format("extension de fichier inattendue (attendu : {})", csv ? "csv, tsv, txt" : "parquet")));
  }

  if (!sample) {
    auto again = canonical_of(*canonical);
    bool internal = !again;
    for (const auto& folder : ctx.internal_folders) {
      if (internal) break;
      if (auto cf = canonical_of(folder); cf && inside(*again, *cf)) internal = true;
    }
    if (internal) {
      return std::unexpected(bi_path_error("les fichiers internes de l'application ne peuvent pas servir de source"));
    }
  }
  // The engine's readers expand these as a pattern in the path they are given: the file read
  // would not be (only) the one checked.
  if (canonical->string().find_first_of("*?[") != std::string::npos) {
    return std::unexpected(bi_path_error("le chemin du fichier contient un caractère non pris en charge (*, ? ou [)"));
  }
  return canonical->string();
}

}  // namespace

Expected<std::string, BiError> source_file_path(std::string_view path, BiSource::Kind kind,
                                                const SourceFileContext& ctx) {
  VX_TRY(std::string canonical, check_source_path(path, kind, ctx));
  if (!valid_utf8(canonical)) return std::unexpected(bi_path_error("le chemin du fichier n'est pas de l'UTF-8 valide"));
  return canonical;
}

OpenedSource::~OpenedSource() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<OpenedSource, BiError> open_source_file(std::string_view path, BiSource::Kind kind,
                                                 const SourceFileContext& ctx) {
  using platform::FileId;
  using platform::UniqueFd;
  bool sample = false;
  VX_TRY(std::string canonical, checked_path(path, kind, ctx, sample));
  if (!valid_utf8(canonical)) return std::unexpected(bi_path_error("le chemin du fichier n'est pas de l'UTF-8 valide"));
  const auto unreachable = [] { return std::unexpected(bi_path_error(kUnreachable)); };
  const auto internal = [] {
    return std::unexpected(bi_path_error("les fichiers internes de l'application ne peuvent pas servir de source"));
  };
  // From the root down, each folder opened in the one before it, never through a link.
  UniqueFd dir(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return unreachable();
  std::vector<std::string> parts;
  for (const auto& part : fs::path(canonical).relative_path()) parts.push_back(part.string());
  if (parts.empty()) return unreachable();
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueFd next(::openat(dir.get(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return unreachable();
    dir = std::move(next);
  }
  if (sample) {
    const auto here = platform::file_id_at(dir.get(), "");
    bool in_sample = false;
    for (const auto& folder : ctx.sample_folders) {
      UniqueFd f(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
      in_sample = in_sample || (f && here && platform::file_id_at(f.get(), "") == here);
    }
    if (!in_sample) return unreachable();
  } else {
    platform::ProtectedIds ids;
    if (ctx.protected_ids) {
      ids = *ctx.protected_ids;
    } else {
      for (const auto& folder : ctx.internal_folders) {
        UniqueFd f(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (auto id = f ? platform::file_id_at(f.get(), "") : std::nullopt) ids.own.push_back(*id);
      }
    }
    if (platform::placement_of(dir.get(), ids) == platform::Placement::OwnFolder) return internal();
  }
  // The file itself: looked at before it is opened, so that a FIFO or a device never is.
  UniqueFd handle(::openat(dir.get(), parts.back().c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!handle) return unreachable();
  struct stat st{};
  if (::fstat(handle.get(), &st) != 0) return unreachable();
  if (!S_ISREG(st.st_mode)) return std::unexpected(bi_path_error("le chemin ne désigne pas un fichier"));
  const FileId id{st.st_dev, st.st_ino};
  for (const auto& own : ctx.own_files) {
    if (!sample && own == id) return internal();  // a second link to one of the application's files
  }
  UniqueFd file(
      ::open(fmt::format("/proc/self/fd/{}", handle.get()).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!file) return unreachable();
  if (platform::file_id_at(file.get(), "") != id) return unreachable();
  return OpenedSource(std::move(canonical), file.release());
}

}  // namespace vx::bi
