/*
 * Finds commands by name, runs them, and words the failures a call can meet. A request's raw text
 * can be refused for its size by refusal_before_decoding, using limits that request_limits drew
 * from the same table. A decoded call enters through handle, which turns the help window away and
 * leaves the rest to dispatch. run_guarded turns an exception escaping a step into the call's
 * rejection.
 */
#include "ipc/command.hpp"

#include <algorithm>
#include <stdexcept>

namespace vx {

std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view text) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd, text);
}
std::string missing_key_text(std::string_view cmd, std::string_view key) {
  return fmt::format("command {} missing required key {}", cmd, key);
}
std::string bytes_payload_text(std::string_view cmd, std::string_view key) {
  return fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd, key);
}
std::string missing_state_text(std::string_view key, std::string_view cmd) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      cmd);
}
std::string json_string_text(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}
std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

void Call::reject_text(std::string_view text) const { reject(json_string_text(text)); }

RequestLimits request_limits(const CommandTable& table) {
  // Asked at every start: the entries in any order (entries() sorts them all by name).
  RequestLimits out;
  for (const auto& [_, e] : table.entries_) {
    out.smallest = std::min(out.smallest, e->max_request_bytes);
    out.largest = std::max(out.largest, e->max_request_bytes);
  }
  return out;
}

std::optional<std::string> refusal_before_decoding(const CommandTable& table, const RequestLimits& limits,
                                                   std::string_view text, std::size_t size) {
  // The quick way out: a request within the smallest limit cannot pass its command's own, and one
  // within kEarlyCheckBytes is never given to refuse_early. The limits must come from this table
  // as it stands.
  if (size <= limits.smallest && size <= kEarlyCheckBytes) return std::nullopt;
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  const CommandEntry* entry = nullptr;
  // The name is compared as raw JSON, quotes cut off. One written with escapes is not decoded, so
  // it counts as unknown and gets the general limit.
  if (auto raw = json_member_text(text, "cmd");
      raw && raw->size() >= 2 && raw->front() == '"' && raw->find('\\') == std::string_view::npos) {
    entry = table.find(raw->substr(1, raw->size() - 2));
  }
  const std::size_t most = entry ? entry->max_request_bytes : kMaxRequestBytes;
  if (size > most) {
    // Rounded up, so that a request one byte over a 10 MiB limit is reported as 11 and not as 10.
    const std::size_t mib = (size + kMiB - 1) / kMiB;
    return json_string_text(
        entry ? fmt::format("requête trop volumineuse ({} Mio, {} Mio au plus pour {})", mib, most / kMiB, entry->name)
              : fmt::format("requête trop volumineuse ({} Mio, {} Mio au plus)", mib, most / kMiB));
  }
  // Only a request read whole is looked into.
  if (entry && entry->refuse_early && size > kEarlyCheckBytes && size == text.size()) return entry->refuse_early(text);
  return std::nullopt;
}

// The key is a view into the entry's own name, so that name must not change once inserted. Moving
// the unique_ptr leaves the entry, and so the view, in place.
void CommandTable::insert(std::unique_ptr<CommandEntry> e) {
  // Room for the whole application's table from the first entry on: it is built once at every
  // start, and growing it step by step rehashed every entry several times.
  constexpr std::size_t kExpectedCommands = 1024;
  if (entries_.empty()) entries_.reserve(kExpectedCommands);
  std::string_view key = e->name;  // the entry owns the name; the view stays valid
  // try_emplace leaves `e` untouched when the name is taken.
  if (!entries_.try_emplace(key, std::move(e)).second) throw std::logic_error("command declared twice: " + e->name);
}

// The table keeps ownership; nullptr means no such command.
const CommandEntry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

std::vector<const CommandEntry*> CommandTable::entries() const {
  std::vector<const CommandEntry*> out;
  out.reserve(entries_.size());
  for (const auto& [_, e] : entries_) out.push_back(e.get());
  std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->name < b->name; });
  return out;
}

// True means the call was taken care of, a refusal included.
bool CommandTable::handle(Call&& call) const {
  if (call.window == kHelpWindowLabel) {
    call.reject_text(kHelpWindowRefusal);
    return true;
  }
  return dispatch(std::move(call));
}

// On false the call has not been moved from, so the caller can still answer it. The calling window
// is not checked here.
bool CommandTable::dispatch(Call&& call) const {
  const CommandEntry* e = find(call.cmd);
  if (!e) return false;
  e->run(*e, std::move(call), env_);
  return true;
}

namespace detail {

// The log gets the exception's message, or a fixed text when it has none; the caller gets the
// prefix and the panic's description, passed through internal_text.
void reject_escaped(const Call& call, const std::string& prefix, std::uint64_t task_id, std::exception_ptr ep,
                    InternalText internal_text) {
  std::string what;
  log_panic(panic_message(ep, what) ? what : "exception sans message");
  call.reject(internal_text(prefix + panic_description(task_id, ep)));
}

// `step` must leave the responder in `call`, since a rejection without one goes nowhere, and must
// not throw once it has answered, since a call is answered exactly once.
void run_guarded(const Call& call, const std::string& prefix, std::uint64_t task_id, InternalText internal_text,
                 void (*step)(void*), void* ctx) {
  try {
    step(ctx);
  } catch (...) {
    reject_escaped(call, prefix, task_id, std::current_exception(), internal_text);
  }
}

}  // namespace detail

}  // namespace vx
