// File-manager and saved-signature commands, declared until their bodies exist. Search scopes
// are taken as raw JSON here; their decoder comes with the module.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;
using Strs = std::vector<std::string>;

VX_COMMANDS(pending_filra) {
  // Every command but the two folder-watch ones is a task on the current tenant answering FilraError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<FilraError>(name, K::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_pdf_signatures_list");
  stub("cmd_pdf_signature_delete", Arg<Str>{"id"});
  stub("cmd_filra_list_folder_colors");
  stub("cmd_filra_set_folder_color", Arg<Str>{"folderCanonicalPath"}, Opt<Str>{"colorName"});
  stub("cmd_filra_set_folder_inherit", Arg<Str>{"folderCanonicalPath"}, Arg<bool>{"inherit"});
  stub("cmd_filra_resolve_folder_color", Arg<Str>{"folderCanonicalPath"});
  stub("cmd_filra_resolve_folder_colors", Arg<Strs>{"folderCanonicalPaths"});
  stub("cmd_filra_count_descendants", Arg<Str>{"folderCanonicalPath"});
  stub("cmd_filra_apply_color_to_descendants", Arg<Str>{"folderCanonicalPath"}, Arg<Str>{"colorName"},
       Arg<bool>{"overrideExisting"});
  stub("cmd_filra_create_folder", Arg<Str>{"parentCanonicalPath"}, Arg<Str>{"name"});
  stub("cmd_filra_rename", Arg<Str>{"canonicalPath"}, Arg<Str>{"newName"});
  stub("cmd_filra_delete_to_trash", Arg<Str>{"canonicalPath"});
  stub("cmd_filra_delete_permanent", Arg<Str>{"canonicalPath"});
  stub("cmd_filra_open_in_os_explorer", Arg<Str>{"path"});
  stub("cmd_filra_search", Arg<Str>{"query"}, Arg<Json>{"scope"}, Opt<std::int64_t>{"limit"});
  table.stub<FilraError>("cmd_filra_watch_folder", K::Task, Arg<Str>{"path"}, State<FilraWatcher>{"watcher"});
  table.stub<FilraError>("cmd_filra_stop_watch", K::Task, State<FilraWatcher>{"watcher"});
  stub("cmd_filra_extract_pdf_text", Arg<Str>{"canonicalPath"});
  stub("cmd_pdf_signature_save", Arg<Json>{"input"}, Opt<Str>{"requestId"});
}

}  // namespace
}  // namespace vx
