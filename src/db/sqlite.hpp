#pragma once
// A thin C++ layer over the SQLite C API (SQLCipher build).
//
// - Connection and Statement own their handles (RAII); a Connection keeps a small cache of
//   prepared statements keyed by SQL text, so a text prepared once on a connection is reused.
// - Values are bound, never spliced into SQL text: bind by name (":name", "@name", "$name", or
//   "?1" for numbered parameters) or by 1-based index. Binding a name the statement does not
//   declare is an error and nothing runs.
// - Every SQLite failure becomes AppError Db carrying SQLite's own message.
// - Transaction: BEGIN IMMEDIATE (or DEFERRED / EXCLUSIVE) on construction, ROLLBACK on
//   destruction unless commit() succeeded.
//
// A Connection is used by one thread at a time (connections are opened without SQLite's
// per-connection mutex).
//
// Typical use:
//   auto n = conn.execute("UPDATE t SET a = :a WHERE id = :id", {{":a", 5}, {":id", id}});
//   auto rows = conn.query_all("SELECT id, name FROM t WHERE k = :k", {{":k", k}},
//       [](const db::Row& r) { return std::pair{r.text(0), r.opt_text(1)}; });

#include <array>
#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace vx::db {

using Blob = std::vector<std::uint8_t>;

// ---- values ---------------------------------------------------------------------------------

// One SQL value: NULL, INTEGER, REAL, TEXT or BLOB. Converts implicitly from the usual C++ types
// (integers and bool become INTEGER, std::optional<T> becomes NULL or T, byte arrays become BLOB).
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

  Value() : v_(nullptr) {}
  Value(std::nullptr_t) : v_(nullptr) {}
  Value(std::nullopt_t) : v_(nullptr) {}
  Value(bool b) : v_(std::int64_t{b ? 1 : 0}) {}
  template <std::integral I>
    requires(!std::same_as<std::remove_cv_t<I>, bool>)
  Value(I i) : v_(static_cast<std::int64_t>(i)) {}
  Value(double d) : v_(d) {}
  Value(float f) : v_(static_cast<double>(f)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(Blob b) : v_(std::move(b)) {}
  Value(std::span<const std::uint8_t> b) : v_(Blob(b.begin(), b.end())) {}
  template <std::size_t N>
  Value(const std::array<std::uint8_t, N>& b) : v_(Blob(b.begin(), b.end())) {}
  template <class T>
  Value(const std::optional<T>& o) : v_(nullptr) {
    if (o) *this = Value(*o);
  }

  static Value blob(std::span<const std::uint8_t> b) { return Value(b); }

  const Storage& storage() const { return v_; }
  bool is_null() const { return std::holds_alternative<std::nullptr_t>(v_); }
  const std::int64_t* as_int64() const { return std::get_if<std::int64_t>(&v_); }
  const double* as_double() const { return std::get_if<double>(&v_); }
  const std::string* as_text() const { return std::get_if<std::string>(&v_); }
  const Blob* as_blob() const { return std::get_if<Blob>(&v_); }

  bool operator==(const Value&) const = default;

 private:
  Storage v_;
};

// A named parameter: the name with its prefix character (":a", "?1") and its value.
using Param = std::pair<std::string, Value>;
using Params = std::vector<Param>;

// A borrowed view of one SQL value, for parameters written in place at a call:
//   conn.query_one(sql, {{":id", id}, {":title", title}}, f)
// A braced list like this binds through ParamRef (nothing is copied before SQLite takes its own
// copy); a Params vector still binds as before. A ValueRef must not outlive what it views, so it
// only appears as an element of such a list.
class ValueRef {
 public:
  enum class Kind : std::uint8_t { Null, Int, Real, Text, Blob, Held };

  ValueRef(std::nullptr_t) : kind_(Kind::Null) {}
  ValueRef(std::nullopt_t) : kind_(Kind::Null) {}
  ValueRef(bool b) : kind_(Kind::Int) { u_.i = b ? 1 : 0; }
  template <std::integral I>
    requires(!std::same_as<std::remove_cv_t<I>, bool>)
  ValueRef(I i) : kind_(Kind::Int) {
    u_.i = static_cast<std::int64_t>(i);
  }
  ValueRef(double d) : kind_(Kind::Real) { u_.d = d; }
  ValueRef(float f) : kind_(Kind::Real) { u_.d = static_cast<double>(f); }
  ValueRef(const char* s) : ValueRef(std::string_view(s)) {}
  ValueRef(const std::string& s) : ValueRef(std::string_view(s)) {}
  ValueRef(std::string_view s) : kind_(Kind::Text) { u_.bytes = {s.data(), s.size()}; }
  ValueRef(const Blob& b) : ValueRef(std::span<const std::uint8_t>(b)) {}
  ValueRef(std::span<const std::uint8_t> b) : kind_(Kind::Blob) {
    u_.bytes = {reinterpret_cast<const char*>(b.data()), b.size()};
  }
  template <std::size_t N>
  ValueRef(const std::array<std::uint8_t, N>& b) : ValueRef(std::span<const std::uint8_t>(b)) {}
  ValueRef(const Value& v) : kind_(Kind::Held) { u_.held = &v; }
  template <class T>
    requires std::is_constructible_v<ValueRef, const T&>
  ValueRef(const std::optional<T>& o) : kind_(Kind::Null) {
    if (o) *this = ValueRef(*o);
  }

  Kind kind() const { return kind_; }
  std::int64_t int64() const { return u_.i; }
  double real() const { return u_.d; }
  std::string_view text() const { return {u_.bytes.data, u_.bytes.size}; }
  std::span<const std::uint8_t> blob() const {
    return {reinterpret_cast<const std::uint8_t*>(u_.bytes.data), u_.bytes.size};
  }
  const Value& held() const { return *u_.held; }

 private:
  struct Bytes {
    const char* data;
    std::size_t size;
  };
  Kind kind_;
  union {
    std::int64_t i;
    double d;
    Bytes bytes;
    const Value* held;
  } u_{};
};

// A named parameter of a braced list (see ValueRef).
struct ParamRef {
  ParamRef(std::string_view n, ValueRef v) : name(n), value(v) {}
  std::string_view name;
  ValueRef value;
};
using ParamRefs = std::initializer_list<ParamRef>;

// ---- errors ---------------------------------------------------------------------------------

// AppError Db with the connection's current error message (or the result code's text).
AppError app_error_from_sqlite(sqlite3* db, int rc);
AppError app_error_from_code(int rc);
// The error of binding a name the statement does not declare.
AppError invalid_parameter_name(std::string_view name);

// SQLite's storage class names as used in error texts: "Null", "Integer", "Real", "Text", "Blob".
std::string_view storage_class_name(int sqlite_type);

// ---- rows -----------------------------------------------------------------------------------

// A view of the current row of a stepping statement; valid until the next step.
// The plain readers follow SQLite's conversions (NULL reads as 0, "" or an empty blob); the
// try_* readers refuse a value of another storage class with Db
// "Invalid column type {Class} at index: {i}, name: {name}".
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) : stmt_(stmt) {}

  int column_count() const;
  std::string_view column_name(int i) const;
  int column_type(int i) const;  // SQLITE_INTEGER ... SQLITE_NULL
  bool is_null(int i) const;

  std::int64_t int64(int i) const;
  std::optional<std::int64_t> opt_int64(int i) const;
  double real(int i) const;
  std::optional<double> opt_real(int i) const;
  std::string text(int i) const;
  std::optional<std::string> opt_text(int i) const;
  std::string_view text_view(int i) const;  // valid until the next step
  Blob blob(int i) const;
  std::span<const std::uint8_t> blob_view(int i) const;  // valid until the next step
  std::optional<Blob> opt_blob(int i) const;
  Value value(int i) const;

  Expected<std::int64_t, AppError> try_int64(int i) const;
  Expected<std::optional<std::int64_t>, AppError> try_opt_int64(int i) const;
  Expected<std::string, AppError> try_text(int i) const;
  Expected<std::optional<std::string>, AppError> try_opt_text(int i) const;
  // The same texts in place, valid until the next step.
  Expected<std::string_view, AppError> try_text_view(int i) const;
  Expected<std::optional<std::string_view>, AppError> try_opt_text_view(int i) const;
  Expected<Blob, AppError> try_blob(int i) const;
  // A BLOB in place, valid until the next step.
  Expected<std::span<const std::uint8_t>, AppError> try_blob_view(int i) const;
  // REAL, or INTEGER read as a double.
  Expected<double, AppError> try_real(int i) const;
  Expected<std::optional<double>, AppError> try_opt_real(int i) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  AppError type_error(int i) const;
  sqlite3_stmt* stmt_;
};

// ---- statements -----------------------------------------------------------------------------

class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  explicit operator bool() const { return stmt_ != nullptr; }

  // 1-based index of the parameter named exactly `name` (prefix included), 0 when absent.
  int parameter_index(std::string_view name) const;
  bool has_parameter(std::string_view name) const { return parameter_index(name) != 0; }
  int parameter_count() const;

  Expected<void, AppError> bind(int index, const Value& v);
  Expected<void, AppError> bind(std::string_view name, const Value& v);
  // A borrowed value (see ValueRef); SQLite keeps its own copy.
  Expected<void, AppError> bind_ref(int index, const ValueRef& v);
  // A text bound without an interim Value (SQLite keeps its own copy).
  Expected<void, AppError> bind_text(int index, std::string_view text);
  // Binds each pair in order; stops at the first name the statement lacks.
  Expected<void, AppError> bind_all(const Params& params);
  Expected<void, AppError> bind_all(ParamRefs params);
  Expected<void, AppError> bind_all(std::span<const ParamRef> params);
  // Binds ?1, ?2, ... in order.
  Expected<void, AppError> bind_positional(std::span<const Value> values);

  // true: a row is available (read it with row()); false: the statement is done.
  Expected<bool, AppError> step();
  Row row() const { return Row(stmt_); }
  // Runs to the end; refuses a statement that yields a row. Returns sqlite3_changes.
  Expected<std::uint64_t, AppError> run_no_rows();

  void reset();           // ready to step again; bindings kept
  void clear_bindings();  // every parameter back to NULL

  int column_count() const;
  std::string_view sql() const;
  sqlite3_stmt* handle() const { return stmt_; }
  sqlite3_stmt* release();

 private:
  friend class Connection;
  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection;

// A statement borrowed from a connection's cache; goes back (reset, bindings cleared) when
// destroyed. Must not outlive its connection.
struct StatementCacheEntry;  // a connection's cached slot of one SQL text

class CachedStatement {
 public:
  CachedStatement() = default;  // empty: holds no statement
  // `entry`: the cache's slot for this statement, or null for one the cache does not keep.
  CachedStatement(Connection* owner, StatementCacheEntry* entry, Statement stmt)
      : owner_(owner), entry_(entry), stmt_(std::move(stmt)) {}
  ~CachedStatement();
  CachedStatement(CachedStatement&& o) noexcept
      : owner_(std::exchange(o.owner_, nullptr)), entry_(std::exchange(o.entry_, nullptr)), stmt_(std::move(o.stmt_)) {}
  CachedStatement& operator=(CachedStatement&&) noexcept;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;

  Statement& operator*() { return stmt_; }
  Statement* operator->() { return &stmt_; }

  // Parameter index by name, from the names the cache resolved once for this statement (the
  // statement itself when it is not cached). `hint` is the 0-based position the name is
  // expected at; 0 when the statement lacks the name.
  int parameter_index(std::string_view name, std::size_t hint) const;
  // Binds each pair in order by cached index; stops at the first name the statement lacks.
  Expected<void, AppError> bind_all(std::span<const ParamRef> params, std::size_t first_hint = 0);
  // The same, after binding each of `implied` the statement names (one it lacks is skipped, not
  // refused: the tenant connection offers its names to every statement).
  Expected<void, AppError> bind_all(std::span<const ParamRef> implied, std::span<const ParamRef> params,
                                    std::size_t first_hint = 0);
  const Statement& operator*() const { return stmt_; }
  const Statement* operator->() const { return &stmt_; }

 private:
  friend class Connection;
  Connection* owner_ = nullptr;
  StatementCacheEntry* entry_ = nullptr;
  Statement stmt_;
};

// Steps `stmt` to its end, calling f(row) for each row. f returns void, or
// std::expected<void, AppError> to stop early with an error.
template <class F>
Expected<void, AppError> for_each_row(Statement& stmt, F&& f) {
  for (;;) {
    VX_TRY(auto more, stmt.step());
    if (!more) return {};
    Row row = stmt.row();
    if constexpr (std::is_void_v<std::invoke_result_t<F&, const Row&>>) {
      f(row);
    } else {
      auto r = f(row);
      VX_CHECK(r);
    }
  }
}

// What a row reader answers when it can fail: an expected of the value it reads.
template <class R>
concept FallibleRead = requires(R r) {
  r.has_value();
  r.error();
  typename R::value_type;
};

// Steps `stmt` to its end, collecting f(row). f returns T, or std::expected<T, AppError>.
template <class F>
auto collect_rows(Statement& stmt, F&& f) {
  using R = std::invoke_result_t<F&, const Row&>;
  if constexpr (FallibleRead<R>) {
    using T = typename R::value_type;
    Expected<std::vector<T>, AppError> out{std::in_place};
    auto st = for_each_row(stmt, [&](const Row& row) -> Expected<void, AppError> {
      VX_TRY(auto v, f(row));
      out->push_back(std::move(v));
      return {};
    });
    if (!st) return Expected<std::vector<T>, AppError>(std::unexpect, std::move(st.error()));
    return out;
  } else {
    Expected<std::vector<R>, AppError> out{std::in_place};
    auto st = for_each_row(stmt, [&](const Row& row) { out->push_back(f(row)); });
    if (!st) return Expected<std::vector<R>, AppError>(std::unexpect, std::move(st.error()));
    return out;
  }
}

// First row through f, or nullopt when the statement yields none. f returns T or expected<T>.
template <class F>
auto first_row(Statement& stmt, F&& f) {
  using R = std::invoke_result_t<F&, const Row&>;
  if constexpr (FallibleRead<R>) {
    using T = typename R::value_type;
    using Out = Expected<std::optional<T>, AppError>;
    auto more = stmt.step();
    if (!more) return Out(std::unexpect, std::move(more.error()));
    if (!*more) return Out(std::nullopt);
    auto v = f(stmt.row());
    if (!v) return Out(std::unexpect, std::move(v.error()));
    return Out(std::in_place, std::in_place, std::move(*v));
  } else {
    using Out = Expected<std::optional<R>, AppError>;
    auto more = stmt.step();
    if (!more) return Out(std::unexpect, std::move(more.error()));
    if (!*more) return Out(std::nullopt);
    return Out(std::in_place, std::in_place, f(stmt.row()));
  }
}

// ---- connections ----------------------------------------------------------------------------

// Open flags used by the pool: read-write, create, URI names, no per-connection mutex (0x8046).
int default_open_flags();

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // A path SQLite cannot take (an embedded NUL) or a failed open: Db with SQLite's text.
  static Expected<Connection, AppError> open(const std::filesystem::path& path, int flags = default_open_flags());
  static Expected<Connection, AppError> open_memory();

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }

  // Runs every statement of `sql` in turn (no parameters). The error is the failing statement's.
  Expected<void, AppError> execute_batch(std::string_view sql);

  // Uncached prepare of the first statement of `sql`.
  Expected<Statement, AppError> prepare(std::string_view sql);
  // Prepare through the statement cache.
  Expected<CachedStatement, AppError> prepare_cached(std::string_view sql);

  // Cached prepare, bind by name, run to the end; a statement yielding a row is refused.
  Expected<std::uint64_t, AppError> execute(std::string_view sql, const Params& params = {});
  Expected<std::uint64_t, AppError> execute(std::string_view sql, ParamRefs params);

  // Cached prepare, bind by name, then each row to f (see for_each_row).
  template <class F>
  Expected<void, AppError> query(std::string_view sql, const Params& params, F&& f) {
    return on_bound(prepare_bound(sql, params), [&](Statement& st) { return for_each_row(st, std::forward<F>(f)); });
  }
  template <class F>
  Expected<void, AppError> query(std::string_view sql, ParamRefs params, F&& f) {
    return on_bound(prepare_bound(sql, params), [&](Statement& st) { return for_each_row(st, std::forward<F>(f)); });
  }
  template <class F>
  auto query_all(std::string_view sql, const Params& params, F&& f)
      -> decltype(collect_rows(std::declval<Statement&>(), f)) {
    return on_bound(prepare_bound(sql, params), [&](Statement& st) { return collect_rows(st, std::forward<F>(f)); });
  }
  template <class F>
  auto query_all(std::string_view sql, ParamRefs params, F&& f)
      -> decltype(collect_rows(std::declval<Statement&>(), f)) {
    return on_bound(prepare_bound(sql, params), [&](Statement& st) { return collect_rows(st, std::forward<F>(f)); });
  }
  template <class F>
  auto query_one(std::string_view sql, const Params& params, F&& f)
      -> decltype(first_row(std::declval<Statement&>(), f)) {
    return on_bound(prepare_bound(sql, params), [&](Statement& st) { return first_row(st, std::forward<F>(f)); });
  }
  template <class F>
  auto query_one(std::string_view sql, ParamRefs params, F&& f) -> decltype(first_row(std::declval<Statement&>(), f)) {
    return on_bound(prepare_bound(sql, params), [&](Statement& st) { return first_row(st, std::forward<F>(f)); });
  }

  // Cached prepare, then every pair of `params` bound by name.
  Expected<CachedStatement, AppError> prepare_bound(std::string_view sql, const Params& params);
  Expected<CachedStatement, AppError> prepare_bound(std::string_view sql, ParamRefs params);
  // The same into `out`, for the braced-list readers (a statement `out` still holds goes back
  // first): each of `implied` the statement names is bound first (the others are skipped).
  // Returns the error, `out` then holding nothing or a statement that goes back to the cache with
  // it.
  std::optional<AppError> lease_bound(std::string_view sql, std::span<const ParamRef> implied,
                                      std::span<const ParamRef> params, CachedStatement& out);
  std::optional<AppError> lease_bound(std::string_view sql, std::span<const ParamRef> implied, ParamRefs params,
                                      CachedStatement& out) {
    return lease_bound(sql, implied, std::span<const ParamRef>(params.begin(), params.size()), out);
  }

  Expected<void, AppError> set_busy_timeout(std::chrono::milliseconds ms);
  std::int64_t last_insert_rowid() const;
  std::uint64_t changes() const;
  bool in_transaction() const;  // false in autocommit mode

  // Statement cache.
  void set_cache_capacity(std::size_t n);
  std::size_t cache_capacity() const { return cache_capacity_; }
  std::size_t cached_statement_count() const;
  void flush_statement_cache();

  // Closes now (finalising cached statements); afterwards the object is empty.
  void close();

 private:
  friend class CachedStatement;
  // `read` on the statement `st` holds, or st's failure in the result type `read` answers.
  template <class Read>
  static auto on_bound(Expected<CachedStatement, AppError> st, Read&& read)
      -> decltype(read(std::declval<Statement&>())) {
    VX_CHECK(st);
    return read(**st);
  }
  void give_back(StatementCacheEntry* entry, Statement& stmt);

  struct Cache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
  std::size_t cache_capacity_ = 64;
};

// ---- transactions ---------------------------------------------------------------------------

enum class TxMode { Deferred, Immediate, Exclusive };

// BEGIN on construction; COMMIT with commit(); ROLLBACK on destruction when not committed.
// The constructor cannot fail loudly: test `tx` (or tx.error()) before relying on it, or use
// Transaction::begin, which returns the failure.
class Transaction {
 public:
  explicit Transaction(Connection& conn, TxMode mode = TxMode::Immediate);
  ~Transaction();
  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  static Expected<Transaction, AppError> begin(Connection& conn, TxMode mode = TxMode::Immediate);

  explicit operator bool() const { return active_; }
  const std::optional<AppError>& error() const { return begin_error_; }

  // The BEGIN failure when there was one; else COMMIT (on failure the transaction is rolled back).
  Expected<void, AppError> commit();
  Expected<void, AppError> rollback();

 private:
  Connection* conn_;
  bool active_ = false;
  std::optional<AppError> begin_error_;
};

// ---- interruption ---------------------------------------------------------------------------

// While it lives, a statement of `conn` stepping stops with Db "interrupted" once `stop()`
// answers true. It is asked every kInterruptCheckSteps steps of the engine, never inside one
// function call (a function that runs long holds its statement that long). One at a time on a
// connection; the connection is left as it was found when it goes.
inline constexpr int kInterruptCheckSteps = 10000;
class InterruptWhen {
 public:
  InterruptWhen(Connection& conn, std::function<bool()> stop);
  ~InterruptWhen();
  InterruptWhen(const InterruptWhen&) = delete;
  InterruptWhen& operator=(const InterruptWhen&) = delete;
  // Whether `stop` answered true at a check.
  bool fired() const { return fired_; }

 private:
  static int check(void* self);
  sqlite3* db_;
  std::function<bool()> stop_;
  bool fired_ = false;
};

// ---- engine self-check ------------------------------------------------------------------------

// Proves the linked SQLite is the SQLCipher build this program needs: PRAGMA cipher_version
// answers, an FTS5 table with the unicode61 remove_diacritics 2 tokenizer can be made, and
// json_extract works. Uses a private in-memory database. open_pool runs it once per process.
Expected<void, AppError> self_check();

// Version texts of the linked library ("3.42.0", "4.5.5 community").
std::string sqlite_version();

}  // namespace vx::db
