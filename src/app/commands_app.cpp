// The application's small synchronous commands: quit confirmation, folders, update mode, opened
// files, user-file grant, external links, printing (a document's PDF written where the user chose)
// and the end asked for from the window.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>

#include "app/logging.hpp"
#include "app/modes.hpp"
#include "app/opened_files.hpp"
#include "app/pdf_stamp.hpp"
#include "app/shell.hpp"
#include "app/states.hpp"
#include "app/text_error.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/tenant.hpp"
#include "filra/filra.hpp"
#include "ipc/registry.hpp"
#include "ipc/task.hpp"
#include "platform/external_links.hpp"
#include "platform/fs_scope.hpp"
#include "platform/fs_util.hpp"
#include "platform/grant.hpp"
#include "platform/save_file.hpp"

namespace vx {

struct TakenFiles {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
};

template <>
struct Encoder<TakenFiles> {
  static Json encode(const TakenFiles& v) {
    Json j = Json::object();
    j["paths"] = v.paths;
    j["refused"] = v.refused;
    return j;
  }
};

namespace {

using K = CommandKind;

std::monostate ready_to_quit(std::shared_ptr<QuitGate> gate) {
  gate->ready.store(true, std::memory_order_seq_cst);
  return {};
}

std::optional<std::string> portable_dir(std::shared_ptr<PortableMode> mode) {
  if (!mode->dir) return std::nullopt;
  return platform::path_text(*mode->dir);
}

std::string log_dir(std::shared_ptr<StorageState> storage) {
  return platform::path_text(storage->app_data_dir / app::kLogFolderName);
}

std::string update_mode(std::shared_ptr<PortableMode> mode) { return app::update_mode(mode->dir); }

Expected<TakenFiles, AppError> take_opened_files(std::shared_ptr<AppHandle>, std::shared_ptr<OpenedFiles> pending,
                                                 std::shared_ptr<TenantContextHolder> tenant,
                                                 std::shared_ptr<StorageState> storage) {
  // Only proves that a session is open; the queue keeps its paths otherwise.
  VX_CHECK(tenant->current());
  TakenFiles out;
  for (auto& path : app::take_opened_files(*pending)) {
    if (auto r = platform::grant_user_file(platform::process_fs_scope(), path, *storage); r) {
      out.paths.push_back(std::move(path));
    } else {
      app::logger(app::kTargetOpenedFiles)->warn("fichier du système non ouvert : {}", r.error().display());
      out.refused.push_back(std::move(path));
    }
  }
  return out;
}

Expected<void, AppError> fs_grant(std::shared_ptr<AppHandle>, std::string path,
                                  std::shared_ptr<TenantContextHolder> tenant, std::shared_ptr<StorageState> storage) {
  VX_CHECK(tenant->current());
  return platform::grant_user_file(platform::process_fs_scope(), path, *storage);
}

Expected<std::monostate, ShellTextError> open_external(ExternalLink link) {
  if (auto r = platform::open_external_link(link); !r) return std::unexpected(ShellTextError{r.error()});
  return std::monostate{};
}

Expected<std::monostate, ShellTextError> print(std::string window) {
  const auto& hooks = app::shell_hooks();
  if (!hooks.print_window) return std::unexpected(ShellTextError{"impression indisponible"});
  if (auto r = hooks.print_window(window); !r) return std::unexpected(ShellTextError{r.error()});
  return std::monostate{};
}

// A page to print on, from millimetres: {"widthMm", "heightMm", "topMm", "rightMm", "bottomMm",
// "leftMm"}, each kept within sensible bounds; none unless `page` is an object.
std::optional<app::PdfPage> pdf_page_of(const Json& page) {
  if (!page.is_object()) return std::nullopt;
  app::PdfPage p;
  auto mm = [&page](const char* key, double fallback, double low, double high) {
    auto it = page.find(key);
    if (it == page.end() || !it->is_number()) return fallback;
    return std::clamp(it->get<double>(), low, high);
  };
  p.width_mm = mm("widthMm", 210, 50, 1000);
  p.height_mm = mm("heightMm", 297, 50, 1000);
  p.top_mm = mm("topMm", 25, 0, p.height_mm / 3);
  p.bottom_mm = mm("bottomMm", 25, 0, p.height_mm / 3);
  p.left_mm = mm("leftMm", 25, 0, p.width_mm / 3);
  p.right_mm = mm("rightMm", 25, 0, p.width_mm / 3);
  return p;
}

// The page of the calling window printed to a PDF, without a dialog, on the page given in
// millimetres (pdf_page_of). Answers the PDF's bytes as base64 (a large answer travels by the
// bridge's large-reply path).
Expected<std::string, ShellTextError> print_to_pdf(std::string window, Json page) {
  const auto& hooks = app::shell_hooks();
  if (!hooks.print_to_pdf) return std::unexpected(ShellTextError{"export PDF indisponible sans fenêtre"});
  auto p = pdf_page_of(page);
  if (!p) return std::unexpected(ShellTextError{"page attendue"});
  return run_blocking<ShellTextError>([&]() -> Expected<std::string, ShellTextError> {
    auto bytes = hooks.print_to_pdf(window, *p);
    if (!bytes) return std::unexpected(ShellTextError{bytes.error()});
    std::string out(sodium_base64_ENCODED_LEN(bytes->size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
  });
}

// What to draw on the pages: {"header", "footer", "numbers" (the number's text, "{n}" and
// "{total}" in it; absent for none), "numberPosition" ("footer-right", "header-left", ...)}.
app::PdfStamp pdf_stamp_of(const Json& stamp, const app::PdfPage& page) {
  app::PdfStamp s;
  s.top_mm = page.top_mm;
  s.right_mm = page.right_mm;
  s.bottom_mm = page.bottom_mm;
  s.left_mm = page.left_mm;
  if (!stamp.is_object()) return s;
  auto text = [&stamp](const char* key) {
    auto it = stamp.find(key);
    return it != stamp.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  s.header = text("header");
  s.footer = text("footer");
  s.number_pattern = text("numbers");
  const std::string at = text("numberPosition");
  s.number_band = at.starts_with("header-") ? app::PdfStamp::Band::Header : app::PdfStamp::Band::Footer;
  s.number_side = at.ends_with("-left")     ? app::PdfStamp::Side::Left
                  : at.ends_with("-center") ? app::PdfStamp::Side::Center
                                            : app::PdfStamp::Side::Right;
  return s;
}

// The page of the calling window printed to a PDF (as print_to_pdf), its header, footer and page
// numbers drawn (pdf_stamp_of), written to the file the user chose in a save dialog: the bytes
// never travel to the window and back. Answers as the file writer does (the session first).
filra::Result<std::monostate> export_pdf(std::string window, Json page, Json stamp, std::string path,
                                         std::shared_ptr<TenantContextHolder> tenant,
                                         std::shared_ptr<StorageState> storage) {
  using filra::Kind;
  if (!tenant->is_active()) return std::unexpected(FilraError::session_required());
  const auto& hooks = app::shell_hooks();
  if (!hooks.print_to_pdf) return filra::fail(Kind::IoError, "export PDF indisponible sans fenêtre");
  auto p = pdf_page_of(page);
  if (!p) return filra::fail(Kind::InvalidInput, "page attendue");
  const app::PdfStamp s = pdf_stamp_of(stamp, *p);
  return run_blocking<FilraError>([&]() -> filra::Result<std::monostate> {
    auto bytes = hooks.print_to_pdf(window, *p);
    if (!bytes) return filra::fail(Kind::IoError, bytes.error());
    auto stamped = app::stamp_pages(std::move(*bytes), s);
    if (!stamped) return filra::fail(Kind::IoError, "impression impossible : " + stamped.error());
    VX_CHECK_AS(platform::write_chosen_file(path, *stamped, *storage), filra::filra_error_of);
    return std::monostate{};
  });
}

// The spell checker follows the open document's language ("fr" or "en"); without a window there
// is nothing to check, and nothing to do.
Expected<std::monostate, ShellTextError> set_spell_language(std::string lang) {
  if (lang != "fr" && lang != "en") return std::unexpected(ShellTextError{"langue non prise en charge : " + lang});
  if (const auto& hooks = app::shell_hooks(); hooks.set_spell_languages) {
    hooks.set_spell_languages({lang == "fr" ? "fr_FR" : "en_US"});
  }
  return std::monostate{};
}

Expected<std::monostate, ShellTextError> quit() {
  const auto& hooks = app::shell_hooks();
  if (!hooks.request_quit) return std::unexpected(ShellTextError{"fermeture indisponible"});
  hooks.request_quit();
  return std::monostate{};
}

VX_COMMANDS(app_commands) {
  table.sync<NoError>("cmd_app_ready_to_quit", K::SyncOp, ready_to_quit, State<QuitGate>{"gate"});
  table.sync<NoError>("cmd_app_portable_dir", K::SyncOp, portable_dir, State<PortableMode>{"mode"});
  table.sync<NoError>("cmd_app_log_dir", K::SyncOp, log_dir, State<StorageState>{"storage"});
  table.sync<AppError>("cmd_app_update_mode", K::Inline, update_mode, State<PortableMode>{"mode"});
  table.sync<AppError>("cmd_app_take_opened_files", K::SyncOp, take_opened_files, AppHandleParam{},
                       State<OpenedFiles>{"pending"}, State<TenantContextHolder>{"tenantHolder"},
                       State<StorageState>{"storage"});
  table.sync<AppError>("cmd_fs_grant", K::Inline, fs_grant, AppHandleParam{}, PathArg{"path"},
                       State<TenantContextHolder>{"tenantHolder"}, State<StorageState>{"storage"});
  table.sync<NoError>("cmd_app_open_external", K::SyncOp, open_external, Arg<ExternalLink>{"link"});
  table.sync<NoError>("cmd_app_print", K::SyncOp, print, WindowParam{});
  table.task<NoError>("cmd_app_print_to_pdf", print_to_pdf, WindowParam{}, Arg<Json>{"page"});
  table.task<FilraError>("cmd_app_export_pdf", export_pdf, WindowParam{}, Arg<Json>{"page"}, Arg<Json>{"stamp"},
                         Arg<std::string>{"path"}, State<TenantContextHolder>{"tenantHolder"},
                         State<StorageState>{"storage"});
  table.sync<NoError>("cmd_app_set_spell_language", K::Inline, set_spell_language, Arg<std::string>{"lang"});
  table.sync<NoError>("cmd_app_quit", K::SyncOp, quit);
}

}  // namespace
}  // namespace vx
