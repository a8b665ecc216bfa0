#pragma once
// The command table and the machinery that runs one command.
//
// A module declares each of its commands once, as one table line with its parameters in decoding
// order. A data command whose body is one store operation on the tenant's connection is a
// tenant_task (ipc/tenant_task.hpp), which implies the tenant holder and the error type:
//
//   tenant_task(table, "cmd_scribo_get_document", get_document, Arg<std::string>{"id"});
//
// Any other command names its error type, its body and the states it needs:
//
//   table.task<AppError>("cmd_backup_inspect", cmd_backup_inspect, PathArg{"path"});
//
// where the body is `Expected<R, AppError> cmd_backup_inspect(std::string path)` (the result type
// of base/expected.hpp, which may not be dropped). Parameters are decoded in order; the first
// failure is answered as a JSON string and the body does not run. R is written by Encoder<R>, the
// error by to_ipc(E). Task bodies run on a thread of the blocking pool and mark their blocking work
// with run_blocking<E>() below (which runs it in place there); synchronous bodies run on the
// calling (event-loop) thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/codec.hpp"
#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "base/type_shape.hpp"
#include "ipc/call.hpp"
#include "ipc/runtime.hpp"
#include "ipc/states.hpp"
#include "ipc/task.hpp"

namespace vx {

// ---- parameter declarations ---------------------------------------------------------------

template <class T>
struct Arg {  // required named argument
  std::string_view key;
};
template <class T>
struct Opt {  // optional named argument: missing, null, or a payload that is not an object -> nullopt
  std::string_view key;
};
template <class T>
struct OptOr {  // an Opt with its default: missing, null, or a payload that is not an object -> `fallback`
  std::string_view key;
  T fallback{};
};
template <class S>
struct State {  // managed state, found by type; the key names it in the missing-state message
  std::string_view key;
};
// A required file-system path argument, decoded as a string. The system's calls end a path at its
// first NUL, so a text holding one would be checked as one path and used as another: it reaches the
// command as the empty text, which every path command refuses with its own text before it touches
// the file system.
struct PathArg {
  std::string_view key;
};
struct AppHandleParam {};  // the application handle
struct WindowParam {};     // the label of the calling window

// Marker error type for the one command that cannot fail.
struct NoError {};

enum class CommandKind { Inline, SyncOp, Task };
// Which error type a command answers, as the command table reports it: the name its ErrorTraits
// give it. Any error type with ErrorTraits (beside its module) can be a command's error, so a new
// module's error adds nothing here.
struct ErrorType {
  std::string_view name;
  friend constexpr bool operator==(ErrorType, ErrorType) = default;
};

template <>
struct ErrorTraits<NoError> {
  static constexpr std::string_view name = "NoError";
};

template <class E>
constexpr ErrorType error_type_of() {
  return {ErrorTraits<E>::name};
}

struct ParamInfo {
  enum class Sort { Arg, Opt, State, AppHandle, Window };
  Sort sort;
  std::string key;
  ShapeFn shape = nullptr;  // of a named argument's value (for Opt<T>, of T); for the table dump
};

// Who may call an entry: one window label, and from our own pages only when `local_origin`.
// The application's commands carry none (the help-window guard is their only gate).
struct CallPolicy {
  std::string window;
  bool local_origin = true;
  bool allows(std::string_view calling_window, bool from_local_page) const {
    return calling_window == window && (from_local_page || !local_origin);
  }
};

struct CommandEnv {
  StateMap* states = nullptr;
  std::shared_ptr<AppHandle> app;
};

// The longest request a command takes (the whole line or message that carries it, measured before
// any of it is decoded), unless it declares another with Builder::accepts_requests_up_to.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{128} << 20;
// Below this, a request is decoded without being looked at first.
inline constexpr std::size_t kEarlyCheckBytes = std::size_t{1} << 20;

struct CommandEntry {
  std::string name;
  CommandKind kind = CommandKind::Task;
  ErrorType error_type = error_type_of<AppError>();
  std::vector<ParamInfo> params;
  ShapeFn result = nullptr;  // the answered value's shape, for the table dump
  bool implemented = true;
  std::string join_prefix = "task join: ";
  std::optional<CallPolicy> policy;
  std::size_t max_request_bytes = kMaxRequestBytes;
  // For a request longer than kEarlyCheckBytes: its refusal found from its text alone, before it is
  // decoded (the error's JSON text), or none to go on.
  std::function<std::optional<std::string>(std::string_view request)> refuse_early;
  // Runs the whole command for one call: decode, body, encode, answer.
  std::function<void(const CommandEntry&, Call&&, const CommandEnv&)> run;
};

// ---- texts ---------------------------------------------------------------------------------

std::string invalid_args_text(std::string_view key, std::string_view cmd, std::string_view text);
std::string missing_key_text(std::string_view cmd, std::string_view key);
std::string bytes_payload_text(std::string_view cmd, std::string_view key);
std::string missing_state_text(std::string_view key, std::string_view cmd);
std::string json_string_text(std::string_view text);  // the text as a JSON string literal

class CommandTable;

// The requests of a table by size: none at most `smallest` bytes long is refused for its size, and
// a line longer than `largest` need never be held whole.
struct RequestLimits {
  std::size_t smallest = kMaxRequestBytes;
  std::size_t largest = kMaxRequestBytes;
};
RequestLimits request_limits(const CommandTable& table);

// The error (its JSON text) refusing a request of `size` bytes whose text, or its first part, is
// `text`, before it is decoded: a sentence (French, for the caller) when its command takes no
// request that long, or what the command's own early check answers; none otherwise. Only its
// "cmd" member is read here (a text that names no command of the table is held to
// kMaxRequestBytes).
std::optional<std::string> refusal_before_decoding(const CommandTable& table, const RequestLimits& limits,
                                                   std::string_view text, std::size_t size);

// ---- blocking steps ------------------------------------------------------------------------

// Runs `fn` (returning Expected<T, E>) on the blocking pool. A step that throws becomes E's
// Internal variant with `prefix` followed by the runtime's description.
template <class E, class F>
auto run_blocking(F&& fn, std::string_view prefix = "task join: ") -> std::invoke_result_t<F> {
  auto r = run_blocking_raw(std::forward<F>(fn));
  if (r) return std::move(*r);
  return std::unexpected(ErrorTraits<E>::internal(std::string(prefix) + r.error()));
}

namespace detail {

template <class P>
struct Param;

// The value of member `key` of the payload decoded as T. The payload goes once every argument is
// decoded, so a text is taken out of it rather than copied (a large one would be held twice).
template <class T>
Decoded<T> decode_member(Json& member) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (member.is_string()) return std::move(member.get_ref<std::string&>());
  }
  return Decoder<T>::decode(member);
}

template <class T>
struct Param<Arg<T>> {
  using type = T;
  static ParamInfo info(const Arg<T>& p) { return {ParamInfo::Sort::Arg, std::string(p.key), &shape_of<T>}; }
  static Decoded<T> get(const Arg<T>& p, Call& c, const CommandEnv&) {
    if (c.bytes_payload) return std::unexpected(invalid_args_text(p.key, c.cmd, bytes_payload_text(c.cmd, p.key)));
    if (!c.payload.is_object()) return std::unexpected(invalid_args_text(p.key, c.cmd, missing_key_text(c.cmd, p.key)));
    auto it = c.payload.find(std::string(p.key));
    if (it == c.payload.end()) return std::unexpected(invalid_args_text(p.key, c.cmd, missing_key_text(c.cmd, p.key)));
    auto r = decode_member<T>(*it);
    if (!r) return std::unexpected(invalid_args_text(p.key, c.cmd, r.error()));
    return r;
  }
};

template <>
struct Param<PathArg> {
  using type = std::string;
  static ParamInfo info(const PathArg& p) { return {ParamInfo::Sort::Arg, std::string(p.key), &shape_of<std::string>}; }
  static Decoded<std::string> get(const PathArg& p, Call& c, const CommandEnv& env) {
    auto r = Param<Arg<std::string>>::get(Arg<std::string>{p.key}, c, env);
    if (r && r->find('\0') != std::string::npos) r->clear();
    return r;
  }
};

template <class T>
struct Param<Opt<T>> {
  using type = std::optional<T>;
  static ParamInfo info(const Opt<T>& p) { return {ParamInfo::Sort::Opt, std::string(p.key), &shape_of<T>}; }
  static Decoded<std::optional<T>> get(const Opt<T>& p, Call& c, const CommandEnv&) {
    if (c.bytes_payload) return std::unexpected(invalid_args_text(p.key, c.cmd, bytes_payload_text(c.cmd, p.key)));
    if (!c.payload.is_object()) return std::optional<T>{};
    auto it = c.payload.find(std::string(p.key));
    if (it == c.payload.end() || it->is_null()) return std::optional<T>{};
    auto r = decode_member<T>(*it);
    if (!r) return std::unexpected(invalid_args_text(p.key, c.cmd, r.error()));
    return std::optional<T>{std::move(*r)};
  }
};

// The table dump shows it as the Opt it is: the default is the body's business, not the caller's.
template <class T>
struct Param<OptOr<T>> {
  using type = T;
  static ParamInfo info(const OptOr<T>& p) { return {ParamInfo::Sort::Opt, std::string(p.key), &shape_of<T>}; }
  static Decoded<T> get(const OptOr<T>& p, Call& c, const CommandEnv& env) {
    VX_TRY(std::optional<T> got, Param<Opt<T>>::get(Opt<T>{p.key}, c, env));
    if (got) return std::move(*got);
    return p.fallback;
  }
};

template <class S>
struct Param<State<S>> {
  using type = std::shared_ptr<S>;
  static ParamInfo info(const State<S>& p) { return {ParamInfo::Sort::State, std::string(p.key)}; }
  static Decoded<std::shared_ptr<S>> get(const State<S>& p, const Call& c, const CommandEnv& env) {
    auto s = env.states ? env.states->template get<S>() : nullptr;
    if (!s) return std::unexpected(missing_state_text(p.key, c.cmd));
    return s;
  }
};

template <>
struct Param<AppHandleParam> {
  using type = std::shared_ptr<AppHandle>;
  static ParamInfo info(const AppHandleParam&) { return {ParamInfo::Sort::AppHandle, {}}; }
  static Decoded<std::shared_ptr<AppHandle>> get(const AppHandleParam&, const Call&, const CommandEnv& env) {
    return env.app;
  }
};

template <>
struct Param<WindowParam> {
  using type = std::string;
  static ParamInfo info(const WindowParam&) { return {ParamInfo::Sort::Window, {}}; }
  static Decoded<std::string> get(const WindowParam&, const Call& c, const CommandEnv&) { return c.window; }
};

// A body's outcome is a result when it is a std::expected or one of the modules' results
// (base/expected.hpp), which match only by their own specialization.
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
template <class T, class E>
struct is_expected<Expected<T, E>> : std::true_type {};

template <class R>
struct ValueOf {
  using type = R;
};
template <class T, class E>
struct ValueOf<std::expected<T, E>> {
  using type = T;
};
template <class T, class E>
struct ValueOf<Expected<T, E>> {
  using type = T;
};

template <class T>
std::string encode_body(const T& v) {
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else {
    // Written straight into the reply text: a large text member is copied once, escaped.
    std::string out;
    write_encoded<T>(out, v);
    return out;
  }
}

template <class E>
std::string encode_error(const E& e) {
  if constexpr (std::is_same_v<E, NoError>) {
    return "null";
  } else {
    return write_json(to_ipc(e));
  }
}

// Answers a call from a body outcome. Outcome is Expected<T, E> (T may be void) or a plain T.
template <class E, class Outcome>
void answer(const Call& call, Outcome&& out) {
  if constexpr (is_expected<std::decay_t<Outcome>>::value) {
    using T = typename std::decay_t<Outcome>::value_type;
    if (!out) {
      call.reject(encode_error(out.error()));
      return;
    }
    if constexpr (std::is_void_v<T>) {
      call.resolve("null");
    } else if constexpr (SecretReply<T>::enabled) {
      Json j = Encoder<T>::encode(*out);
      // Room for the whole text from the start: a growing string would leave earlier copies of
      // the secret in the storage it releases.
      std::string body;
      body.reserve(json_text_bound(j));
      write_json_to(body, j);
      wipe_json_strings(j);
      SecretReply<T>::wipe(*out);
      call.resolve_secret(std::move(body));  // the transports wipe the text once written
    } else {
      call.resolve(encode_body<T>(*out));
    }
  } else {
    call.resolve(encode_body<std::decay_t<Outcome>>(out));
  }
}

template <class E>
std::string internal_error_text(std::string message) {
  if constexpr (std::is_same_v<E, NoError>) {
    return json_string_text(message);
  } else {
    return write_json(to_ipc(ErrorTraits<E>::internal(std::move(message))));
  }
}

// Turns a message into a command's Internal error reply text (one instance per error type).
using InternalText = std::string (*)(std::string);

// Logs an exception that escaped a command and rejects the call with the command's Internal error:
// the join prefix, then the task and what the exception says.
void reject_escaped(const Call& call, const std::string& prefix, std::uint64_t task_id, std::exception_ptr ep,
                    InternalText internal_text);

// Runs `step(ctx)` and answers an exception out of it through reject_escaped. The typed decoding and
// body sit behind `step`, so the guard is compiled once instead of once per command.
void run_guarded(const Call& call, const std::string& prefix, std::uint64_t task_id, InternalText internal_text,
                 void (*step)(void*), void* ctx);

// The decoded parameters of one call, each filled in declaration order.
template <class... P>
using ParamValues = std::tuple<std::optional<typename Param<P>::type>...>;

// Decodes every parameter in order into `values`; false, with the first failure's text, when one
// does not decode (the later ones are not looked at).
template <class... P>
bool decode_params(ParamValues<P...>& values, std::string& failure, const std::tuple<P...>& params, Call& call,
                   const CommandEnv& env) {
  bool ok = true;
  auto decode_one = [&](auto index_c) {
    constexpr std::size_t I = decltype(index_c)::value;
    if (!ok) return;
    using PT = std::tuple_element_t<I, std::tuple<P...>>;
    auto r = Param<PT>::get(std::get<I>(params), call, env);
    if (!r) {
      ok = false;
      failure = std::move(r.error());
      return;
    }
    std::get<I>(values).emplace(std::move(*r));
  };
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (decode_one(std::integral_constant<std::size_t, I>{}), ...);
  }(std::index_sequence_for<P...>{});
  return ok;
}

// Decodes every parameter in order, then calls the body; answers the call. The body has its own
// decoded copies: the arguments are wiped and let go before it runs.
template <class E, class F, class... P>
void decode_and_run(const F& body, const std::tuple<P...>& params, Call& call, const CommandEnv& env) {
  ParamValues<P...> values;
  std::string failure;
  if (!decode_params(values, failure, params, call, env)) {
    call.reject(json_string_text(failure));
    return;
  }
  wipe_json_strings(call.payload);
  Json().swap(call.payload);
  auto invoke = [&]<std::size_t... I>(std::index_sequence<I...>) { return body(std::move(*std::get<I>(values))...); };
  // What the call took (the states above all) is let go before it is answered: the caller, once
  // answered, may drop the last other hold on a state (a test's fixture, a session that ends) and
  // must find it gone then, not see it torn down later on this thread, perhaps while the process
  // is ending.
  auto let_go = [&] { std::apply([](auto&... v) { (v.reset(), ...); }, values); };
  using Outcome = decltype(invoke(std::index_sequence_for<P...>{}));
  if constexpr (std::is_void_v<Outcome>) {
    invoke(std::index_sequence_for<P...>{});
    let_go();
    call.resolve("null");
  } else {
    auto outcome = invoke(std::index_sequence_for<P...>{});
    let_go();
    answer<E>(call, std::move(outcome));
  }
}

// Runs decode_and_run, turning an escaped exception into the command's Internal answer.
template <class E, class F, class... P>
void guarded_run(const CommandEntry& entry, const F& body, const std::tuple<P...>& params, Call& call,
                 const CommandEnv& env, std::uint64_t task_id) {
  struct Ctx {
    const F& body;
    const std::tuple<P...>& params;
    Call& call;
    const CommandEnv& env;
  } ctx{body, params, call, env};
  run_guarded(
      call, entry.join_prefix, task_id, &internal_error_text<E>,
      [](void* p) {
        auto& c = *static_cast<Ctx*>(p);
        decode_and_run<E>(c.body, c.params, c.call, c.env);
      },
      &ctx);
}

// The outcome type of a body called with the decoded parameters.
template <class F, class... P>
using BodyResult = std::invoke_result_t<const F&, typename Param<P>::type...>;

// The value a call is answered with: the body's outcome with its task and its result unwrapped.
template <class R>
struct AnsweredValue {
  using type = typename ValueOf<R>::type;
};
template <class R>
struct AnsweredValue<Task<R>> {
  using type = typename ValueOf<R>::type;
};

// The coroutine form of guarded_run: decodes, starts the body's task and answers when it ends (on
// whichever blocking-pool thread ran its last part). An exception out of the body, before or after
// a wait, is answered as guarded_run answers it.
template <class E, class F, class... P>
void guarded_start(const CommandEntry& entry, const F& body, const std::tuple<P...>& params, Call&& call,
                   const CommandEnv& env, std::uint64_t task_id) {
  ParamValues<P...> values;
  std::string failure;
  bool ok = true;
  bool decoded = false;
  struct Ctx {
    ParamValues<P...>& values;
    std::string& failure;
    const std::tuple<P...>& params;
    Call& call;
    const CommandEnv& env;
    bool& ok;
    bool& decoded;
  } ctx{values, failure, params, call, env, ok, decoded};
  run_guarded(
      call, entry.join_prefix, task_id, &internal_error_text<E>,
      [](void* p) {
        auto& c = *static_cast<Ctx*>(p);
        c.ok = decode_params(c.values, c.failure, c.params, c.call, c.env);
        c.decoded = true;
      },
      &ctx);
  if (!decoded) {  // the decoding threw: already answered
    wipe_json_strings(call.payload);
    return;
  }
  if (!ok) {
    call.reject(json_string_text(failure));
    wipe_json_strings(call.payload);
    return;
  }
  wipe_json_strings(call.payload);
  // The body has its own decoded copies: the arguments are not held while it waits.
  Json().swap(call.payload);
  auto shared = std::make_shared<Call>(std::move(call));
  auto task = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return body(std::move(*std::get<I>(values))...);
  }(std::index_sequence_for<P...>{});
  const std::string* prefix = &entry.join_prefix;
  start_task(
      std::move(task),
      [shared, prefix, task_id](auto&& out) {
        try {
          answer<E>(*shared, std::forward<decltype(out)>(out));
        } catch (...) {
          reject_escaped(*shared, *prefix, task_id, std::current_exception(), &internal_error_text<E>);
        }
      },
      [shared, prefix, task_id](std::exception_ptr ep) {
        reject_escaped(*shared, *prefix, task_id, ep, &internal_error_text<E>);
      });
}

}  // namespace detail

class CommandTable {
 public:
  // Chainable adjustments of the entry just added.
  class Builder {
   public:
    explicit Builder(CommandEntry& e) : e_(e) {}
    Builder& join_error_prefix(std::string p) {
      e_.join_prefix = std::move(p);
      return *this;
    }
    Builder& granted_to(std::string window, bool local_origin = true) {
      e_.policy = CallPolicy{std::move(window), local_origin};
      return *this;
    }
    Builder& accepts_requests_up_to(std::size_t bytes) {
      e_.max_request_bytes = bytes;
      return *this;
    }
    Builder& refuses_early(std::function<std::optional<std::string>(std::string_view)> check) {
      e_.refuse_early = std::move(check);
      return *this;
    }

   private:
    CommandEntry& e_;
  };

  template <class E, class F, class... P>
  Builder task(std::string_view name, F body, P... params) {
    return add<E>(name, CommandKind::Task, std::move(body), true, params...);
  }

  // A synchronous command: `kind` is CommandKind::Inline (a body of the dispatcher) or
  // CommandKind::SyncOp (an operation of another subsystem). Runs on the calling thread.
  template <class E, class F, class... P>
  Builder sync(std::string_view name, CommandKind kind, F body, P... params) {
    return add<E>(name, kind, std::move(body), true, params...);
  }

  // A command whose body is not built yet: decodes its parameters, then answers its error type's
  // Internal "not implemented".
  template <class E, class... P>
  Builder stub(std::string_view name, CommandKind kind, P... params) {
    auto body = [](auto&&...) -> Expected<std::monostate, E> {
      if constexpr (std::is_same_v<E, NoError>) {
        return std::monostate{};
      } else {
        return std::unexpected(ErrorTraits<E>::internal("not implemented"));
      }
    };
    return add<E>(name, kind, std::move(body), false, params...);
  }

  void set_env(CommandEnv env) { env_ = std::move(env); }
  const CommandEnv& env() const { return env_; }

  // The application's call handler: refuses every call from the help window, then dispatches.
  // Returns false when the name is unknown (the caller answers "Command {} not found").
  bool handle(Call&& call) const;
  bool dispatch(Call&& call) const;

  const CommandEntry* find(std::string_view name) const;
  std::vector<const CommandEntry*> entries() const;
  std::size_t size() const { return entries_.size(); }

 private:
  friend RequestLimits request_limits(const CommandTable& table);

  template <class E, class F, class... P>
  Builder add(std::string_view name, CommandKind kind, F body, bool implemented, P... params) {
    auto e = std::make_unique<CommandEntry>();
    e->name = std::string(name);
    e->kind = kind;
    e->error_type = error_type_of<E>();
    e->implemented = implemented;
    (e->params.push_back(detail::Param<P>::info(params)), ...);
    e->result = &shape_of<typename detail::AnsweredValue<detail::BodyResult<F, P...>>::type>;
    auto tuple = std::make_tuple(params...);
    if (kind == CommandKind::Task) {
      e->run = [body = std::move(body), tuple](const CommandEntry& entry, Call&& call, const CommandEnv& env) {
        auto id = Runtime::get().next_task_id();
        // Straight to the blocking pool: the body's blocking steps then run where it runs, and a
        // slow one holds that one thread, never a thread the other commands need.
        if constexpr (is_task<detail::BodyResult<F, P...>>::value) {
          // A body that waits: it holds this thread only until its first wait. The coroutine may
          // outlive this call, so it refers to the table's own copy of the body.
          Runtime::get().post_task([&entry, b = &body, tuple, call = std::move(call), env, id]() mutable {
            detail::guarded_start<E>(entry, *b, tuple, std::move(call), env, id);
          });
        } else {
          Runtime::get().post_task([&entry, body, tuple, call = std::move(call), env, id]() mutable {
            detail::guarded_run<E>(entry, body, tuple, call, env, id);
            wipe_json_strings(call.payload);
          });
        }
      };
    } else {
      e->run = [body = std::move(body), tuple](const CommandEntry& entry, Call&& call, const CommandEnv& env) {
        if constexpr (is_task<detail::BodyResult<F, P...>>::value) {
          // Starts on the calling thread; after its first wait it goes on on the blocking pool.
          detail::guarded_start<E>(entry, body, tuple, std::move(call), env, 0);
        } else {
          detail::guarded_run<E>(entry, body, tuple, call, env, 0);
          wipe_json_strings(call.payload);
        }
      };
    }
    auto& ref = *e;
    insert(std::move(e));
    return Builder(ref);
  }

  void insert(std::unique_ptr<CommandEntry> e);

  std::unordered_map<std::string_view, std::unique_ptr<CommandEntry>> entries_;
  CommandEnv env_;
};

constexpr std::string_view kHelpWindowLabel = "aide";
constexpr std::string_view kHelpWindowRefusal = "commande refusée depuis la fenêtre d'aide";

// "Command {} not found", as the shell answers a name the handler did not take.
std::string command_not_found_text(std::string_view name);

}  // namespace vx
