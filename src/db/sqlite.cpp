#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <list>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/try.hpp"

namespace vx::db {

static_assert(SQLITE_VERSION_NUMBER >= 3042000, "the SQLCipher amalgamation must be on the include path");

// ---- errors ---------------------------------------------------------------------------------

AppError app_error_from_code(int rc) { return AppError::db(sqlite3_errstr(rc)); }

AppError app_error_from_sqlite(sqlite3* db, int rc) {
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
    const char* msg = sqlite3_errmsg(db);
    if (msg != nullptr && *msg != '\0') return AppError::db(msg);
  }
  return app_error_from_code(rc);
}

AppError invalid_parameter_name(std::string_view name) {
  return AppError::db(fmt::format("Invalid parameter name: {}", name));
}

std::string_view storage_class_name(int t) {
  switch (t) {
    case SQLITE_INTEGER: return "Integer";
    case SQLITE_FLOAT: return "Real";
    case SQLITE_TEXT: return "Text";
    case SQLITE_BLOB: return "Blob";
    default: return "Null";
  }
}

// ---- rows -----------------------------------------------------------------------------------

int Row::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view Row::column_name(int i) const {
  const char* n = sqlite3_column_name(stmt_, i);
  return n ? std::string_view(n) : std::string_view();
}
// Each read looks the column up once (sqlite3_column_value) and reads its value there: every
// sqlite3_column_* call looks the column up again, which a row read column by column, type first,
// paid two or three times per column. The statement is stepped by one thread at a time, so its
// values are read as a row function reads its arguments.
namespace {

sqlite3_value* cell(sqlite3_stmt* stmt, int i) { return sqlite3_column_value(stmt, i); }

// The bytes as the value holds them, read through value_blob: value_text would first copy a value
// stored without its terminator (any text read from a table or back from a sorter) only to add
// one. The database is UTF-8, so a TEXT value's bytes are its text; a number is converted to its
// text as value_text does, NULL reads as empty.
std::string_view bytes_of(sqlite3_value* v) {
  const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
  const int n = sqlite3_value_bytes(v);
  if (p == nullptr || n <= 0) return {};
  return std::string_view(p, static_cast<std::size_t>(n));
}

}  // namespace

int Row::column_type(int i) const { return sqlite3_value_type(cell(stmt_, i)); }
bool Row::is_null(int i) const { return column_type(i) == SQLITE_NULL; }

std::int64_t Row::int64(int i) const { return sqlite3_value_int64(cell(stmt_, i)); }
std::optional<std::int64_t> Row::opt_int64(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(v);
}
double Row::real(int i) const { return sqlite3_value_double(cell(stmt_, i)); }
std::optional<double> Row::opt_real(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_double(v);
}
std::string_view Row::text_view(int i) const { return bytes_of(cell(stmt_, i)); }
std::string Row::text(int i) const { return std::string(text_view(i)); }
std::optional<std::string> Row::opt_text(int i) const {
  if (is_null(i)) return std::nullopt;
  return text(i);
}
Blob Row::blob(int i) const {
  const auto v = blob_view(i);
  return Blob(v.begin(), v.end());
}
std::span<const std::uint8_t> Row::blob_view(int i) const {
  const std::string_view b = bytes_of(cell(stmt_, i));
  return {reinterpret_cast<const std::uint8_t*>(b.data()), b.size()};
}
std::optional<Blob> Row::opt_blob(int i) const {
  if (is_null(i)) return std::nullopt;
  return blob(i);
}
Value Row::value(int i) const {
  switch (column_type(i)) {
    case SQLITE_INTEGER: return Value(int64(i));
    case SQLITE_FLOAT: return Value(real(i));
    case SQLITE_TEXT: return Value(text(i));
    case SQLITE_BLOB: return Value(blob(i));
    default: return Value();
  }
}

AppError Row::type_error(int i) const {
  return AppError::db(fmt::format("Invalid column type {} at index: {}, name: {}", storage_class_name(column_type(i)),
                                  i, column_name(i)));
}

Expected<std::int64_t, AppError> Row::try_int64(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) != SQLITE_INTEGER) return std::unexpected(type_error(i));
  return sqlite3_value_int64(v);
}
Expected<std::optional<std::int64_t>, AppError> Row::try_opt_int64(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  const int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return std::optional<std::int64_t>();
  if (t != SQLITE_INTEGER) return std::unexpected(type_error(i));
  return std::optional<std::int64_t>(sqlite3_value_int64(v));
}
Expected<std::string, AppError> Row::try_text(int i) const {
  VX_TRY(std::string_view t, try_text_view(i));
  return std::string(t);
}
Expected<std::optional<std::string>, AppError> Row::try_opt_text(int i) const {
  VX_TRY(std::optional<std::string_view> t, try_opt_text_view(i));
  if (!t) return std::optional<std::string>();
  return std::optional<std::string>(std::in_place, *t);
}
Expected<std::string_view, AppError> Row::try_text_view(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) != SQLITE_TEXT) return std::unexpected(type_error(i));
  return bytes_of(v);
}
Expected<std::optional<std::string_view>, AppError> Row::try_opt_text_view(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  const int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return std::optional<std::string_view>();
  if (t != SQLITE_TEXT) return std::unexpected(type_error(i));
  return std::optional<std::string_view>(bytes_of(v));
}
Expected<Blob, AppError> Row::try_blob(int i) const {
  VX_TRY(auto b, try_blob_view(i));
  return Blob(b.begin(), b.end());
}
Expected<std::span<const std::uint8_t>, AppError> Row::try_blob_view(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  if (sqlite3_value_type(v) != SQLITE_BLOB) return std::unexpected(type_error(i));
  const std::string_view b = bytes_of(v);
  return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}
Expected<double, AppError> Row::try_real(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  const int t = sqlite3_value_type(v);
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(type_error(i));
  return sqlite3_value_double(v);
}
Expected<std::optional<double>, AppError> Row::try_opt_real(int i) const {
  sqlite3_value* v = cell(stmt_, i);
  const int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return std::optional<double>();
  if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return std::unexpected(type_error(i));
  return std::optional<double>(sqlite3_value_double(v));
}

// ---- statements -----------------------------------------------------------------------------

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}
Statement::Statement(Statement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) { o.stmt_ = nullptr; }
Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = o.stmt_;
    db_ = o.db_;
    o.stmt_ = nullptr;
  }
  return *this;
}
sqlite3_stmt* Statement::release() {
  auto* s = stmt_;
  stmt_ = nullptr;
  return s;
}

int Statement::parameter_index(std::string_view name) const {
  // sqlite3_bind_parameter_index needs a NUL-terminated name.
  char buf[128];
  if (name.size() < sizeof buf) {
    std::memcpy(buf, name.data(), name.size());
    buf[name.size()] = '\0';
    return sqlite3_bind_parameter_index(stmt_, buf);
  }
  std::string s(name);
  return sqlite3_bind_parameter_index(stmt_, s.c_str());
}
int Statement::parameter_count() const { return sqlite3_bind_parameter_count(stmt_); }
int Statement::column_count() const { return sqlite3_column_count(stmt_); }
std::string_view Statement::sql() const {
  const char* s = sqlite3_sql(stmt_);
  return s ? std::string_view(s) : std::string_view();
}

namespace {

// The bind calls return SQLite's code; the error text is built only on failure.
int bind_value_rc(sqlite3_stmt* stmt, int index, const Value& v) {
  return std::visit(
      [&](const auto& x) -> int {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return sqlite3_bind_null(stmt, index);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return sqlite3_bind_int64(stmt, index, x);
        } else if constexpr (std::is_same_v<T, double>) {
          return sqlite3_bind_double(stmt, index, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return sqlite3_bind_text64(stmt, index, x.data(), x.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
          // A zero-length blob must still bind as a BLOB, not NULL.
          static const std::uint8_t empty = 0;
          const void* p = x.empty() ? &empty : x.data();
          return sqlite3_bind_blob64(stmt, index, p, x.size(), SQLITE_TRANSIENT);
        }
      },
      v.storage());
}

int bind_ref_rc(sqlite3_stmt* stmt, int index, const ValueRef& v) {
  switch (v.kind()) {
    case ValueRef::Kind::Null: return sqlite3_bind_null(stmt, index);
    case ValueRef::Kind::Int: return sqlite3_bind_int64(stmt, index, v.int64());
    case ValueRef::Kind::Real: return sqlite3_bind_double(stmt, index, v.real());
    case ValueRef::Kind::Text: {
      auto t = v.text();
      return sqlite3_bind_text64(stmt, index, t.data(), t.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case ValueRef::Kind::Blob: {
      // A zero-length blob must still bind as a BLOB, not NULL.
      static const std::uint8_t empty = 0;
      auto b = v.blob();
      const void* p = b.empty() ? &empty : b.data();
      return sqlite3_bind_blob64(stmt, index, p, b.size(), SQLITE_TRANSIENT);
    }
    case ValueRef::Kind::Held: return bind_value_rc(stmt, index, v.held());
  }
  return SQLITE_MISUSE;
}

}  // namespace

Expected<void, AppError> Statement::bind(int index, const Value& v) {
  int rc = bind_value_rc(stmt_, index, v);
  if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(db_, rc));
  return {};
}

Expected<void, AppError> Statement::bind_ref(int index, const ValueRef& v) {
  int rc = bind_ref_rc(stmt_, index, v);
  if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(db_, rc));
  return {};
}

Expected<void, AppError> Statement::bind_all(ParamRefs params) {
  return bind_all(std::span<const ParamRef>(params.begin(), params.size()));
}

Expected<void, AppError> Statement::bind_all(std::span<const ParamRef> params) {
  for (const auto& p : params) {
    int idx = parameter_index(p.name);
    if (idx == 0) return std::unexpected(invalid_parameter_name(p.name));
    auto r = bind_ref(idx, p.value);
    if (!r) return r;
  }
  return {};
}

Expected<void, AppError> Statement::bind_text(int index, std::string_view text) {
  int rc = sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(db_, rc));
  return {};
}

Expected<void, AppError> Statement::bind(std::string_view name, const Value& v) {
  int idx = parameter_index(name);
  if (idx == 0) return std::unexpected(invalid_parameter_name(name));
  return bind(idx, v);
}

Expected<void, AppError> Statement::bind_all(const Params& params) {
  for (const auto& [name, value] : params) {
    auto r = bind(name, value);
    if (!r) return r;
  }
  return {};
}

Expected<void, AppError> Statement::bind_positional(std::span<const Value> values) {
  int n = parameter_count();
  if (static_cast<int>(values.size()) > n)
    return std::unexpected(
        AppError::db(fmt::format("Wrong number of parameters passed to query. Got {}, needed {}", values.size(), n)));
  for (std::size_t i = 0; i < values.size(); ++i) {
    auto r = bind(static_cast<int>(i + 1), values[i]);
    if (!r) return r;
  }
  return {};
}

Expected<bool, AppError> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  auto err = app_error_from_sqlite(db_, rc);
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(err));
}

Expected<std::uint64_t, AppError> Statement::run_no_rows() {
  VX_TRY(auto r, step());
  if (r) {
    sqlite3_reset(stmt_);
    return std::unexpected(AppError::db("Execute returned results - did you mean to call query?"));
  }
  return static_cast<std::uint64_t>(sqlite3_changes64(db_));
}

void Statement::reset() {
  if (stmt_) sqlite3_reset(stmt_);
}
void Statement::clear_bindings() {
  if (stmt_) sqlite3_clear_bindings(stmt_);
}

// ---- statement cache ------------------------------------------------------------------------

// Prepared statements by SQL text, most recently used first. An entry stays in place while its
// statement is out (only the flag changes, and a use moves the node to the front without
// allocating); while out, the statement belongs to its CachedStatement, so closing the connection
// never finalises it twice. A text already out is prepared again, uncached, for the second user.
struct StatementCacheEntry {
  std::string sql;
  sqlite3_stmt* stmt = nullptr;  // null while out
  bool out = false;
  // The statement's parameter names by index (names[0] is index 1; "" for an anonymous "?"),
  // read once, on the first bind by name through the cache.
  bool names_read = false;
  std::vector<std::string> names;
  std::uint64_t name_lengths = 0;  // bit n set when some name is n bytes long (n < 64)
  std::list<StatementCacheEntry>::iterator pos;  // this entry's node in the cache's list
};

namespace {
void read_parameter_names(StatementCacheEntry& e, sqlite3_stmt* stmt) {
  int n = sqlite3_bind_parameter_count(stmt);
  e.names.reserve(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const char* name = sqlite3_bind_parameter_name(stmt, i);
    e.names.emplace_back(name ? name : "");
    if (e.names.back().size() < 64) e.name_lengths |= std::uint64_t{1} << e.names.back().size();
  }
  e.names_read = true;
}

template <class Word>
Word load_word(const char* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Parameter names are a few bytes long: up to 16 bytes are compared with two (overlapping)
// word loads from each end, which stay inside both texts, rather than through a call.
[[gnu::always_inline]] inline bool same_text(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (n > 16) return std::memcmp(x, y, n) == 0;
  if (n >= 8)
    return load_word<std::uint64_t>(x) == load_word<std::uint64_t>(y) &&
           load_word<std::uint64_t>(x + n - 8) == load_word<std::uint64_t>(y + n - 8);
  if (n >= 4)
    return load_word<std::uint32_t>(x) == load_word<std::uint32_t>(y) &&
           load_word<std::uint32_t>(x + n - 4) == load_word<std::uint32_t>(y + n - 4);
  if (n == 0) return true;
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}
}  // namespace

struct Connection::Cache {
  using Entry = StatementCacheEntry;
  std::list<Entry> lru;
  std::unordered_map<std::string_view, std::list<Entry>::iterator> index;
  std::size_t idle = 0;
  // Most statement texts are literals, passed again and again from the same address: the entry
  // last found from a text at an address is tried first, by comparing the texts, before the
  // text is hashed. A stale or colliding hint only costs that comparison.
  static constexpr std::size_t kHints = 64;
  std::array<Entry*, kHints> by_address{};

  static std::size_t hint_slot(const char* p) {
    auto a = reinterpret_cast<std::uintptr_t>(p);
    return (a ^ (a >> 6) ^ (a >> 12)) & (kHints - 1);
  }
  void forget(Entry* e) {
    for (auto& h : by_address)
      if (h == e) h = nullptr;
  }

  ~Cache() { clear(); }
  // Finalises every idle statement; entries out stay until they come back.
  void clear() {
    for (auto it = lru.begin(); it != lru.end();) {
      if (it->out) {
        ++it;
        continue;
      }
      sqlite3_finalize(it->stmt);
      forget(&*it);
      index.erase(it->sql);
      it = lru.erase(it);
    }
    idle = 0;
  }
  // The idle statement of `sql`, taken out, with its entry; or a null statement.
  std::pair<sqlite3_stmt*, Entry*> take(std::string_view sql) {
    Entry*& hint = by_address[hint_slot(sql.data())];
    Entry* e = hint;
    if (e == nullptr || !same_text(e->sql, sql)) {
      auto it = index.find(sql);
      if (it == index.end()) return {nullptr, nullptr};
      e = &*it->second;
      hint = e;
    }
    if (e->out) return {nullptr, nullptr};
    if (e->pos != lru.begin()) lru.splice(lru.begin(), lru, e->pos);
    e->out = true;
    --idle;
    return {std::exchange(e->stmt, nullptr), e};
  }
  // An entry for a freshly prepared statement of a text not cached yet, already out; null when
  // the text is cached (out) or the cache holds nothing.
  Entry* add_out(std::string_view sql, std::size_t capacity) {
    if (capacity == 0 || index.contains(sql)) return nullptr;
    lru.emplace_front();
    Entry& e = lru.front();
    e.sql.assign(sql);
    e.out = true;
    e.pos = lru.begin();
    index.emplace(e.sql, lru.begin());
    by_address[hint_slot(sql.data())] = &e;
    return &e;
  }
  void give_back(Entry* e, sqlite3_stmt* stmt, std::size_t capacity) {
    e->stmt = stmt;
    e->out = false;
    ++idle;
    if (idle > capacity) trim(capacity);
  }
  // Drops idle statements from the least recently used end until at most `capacity` remain.
  void trim(std::size_t capacity) {
    for (auto it = lru.end(); idle > capacity && it != lru.begin();) {
      --it;
      if (it->out) continue;
      sqlite3_finalize(it->stmt);
      forget(&*it);
      index.erase(it->sql);
      it = lru.erase(it);
      --idle;
    }
  }
};

namespace {
// 1-based index of `name` among a cached statement's names, 0 when it has none of that name.
[[gnu::always_inline]] inline int find_name(const StatementCacheEntry& e, std::string_view name, std::size_t hint) {
  if (name.empty()) return 0;  // an anonymous "?" has no name to bind by
  if (name.size() < 64 && (e.name_lengths >> name.size() & 1) == 0) return 0;  // no name that long
  const auto& names = e.names;
  // Callers mostly list their parameters in the statement's order: try that place first.
  if (hint < names.size() && same_text(names[hint], name)) return static_cast<int>(hint) + 1;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (same_text(names[i], name)) return static_cast<int>(i) + 1;
  return 0;
}
}  // namespace

int CachedStatement::parameter_index(std::string_view name, std::size_t hint) const {
  if (!entry_) return stmt_.parameter_index(name);
  if (!entry_->names_read) read_parameter_names(*entry_, stmt_.handle());
  return find_name(*entry_, name, hint);
}

Expected<void, AppError> CachedStatement::bind_all(std::span<const ParamRef> params, std::size_t first_hint) {
  return bind_all({}, params, first_hint);
}

Expected<void, AppError> CachedStatement::bind_all(std::span<const ParamRef> implied, std::span<const ParamRef> params,
                                                   std::size_t first_hint) {
  sqlite3_stmt* h = stmt_.handle();
  auto fail = [h](int rc) { return std::unexpected(app_error_from_sqlite(sqlite3_db_handle(h), rc)); };
  if (!entry_) {  // a statement the cache does not keep: SQLite's own lookup
    for (const auto& p : implied) {
      if (int idx = stmt_.parameter_index(p.name); idx != 0) {
        if (auto r = stmt_.bind_ref(idx, p.value); !r) return r;
      }
    }
    return stmt_.bind_all(params);
  }
  const StatementCacheEntry& e = *entry_;
  if (!e.names_read) read_parameter_names(*entry_, h);
  std::size_t hint = first_hint;
  for (const auto& p : implied) {
    if (int idx = find_name(e, p.name, hint); idx != 0) {
      if (int rc = bind_ref_rc(h, idx, p.value); rc != SQLITE_OK) return fail(rc);
      // A statement that opens with the tenant has the caller's first name next.
      if (static_cast<std::size_t>(idx) == hint + 1) hint = static_cast<std::size_t>(idx);
    }
  }
  for (const auto& p : params) {
    int idx = find_name(e, p.name, hint);
    if (idx == 0) return std::unexpected(invalid_parameter_name(p.name));
    if (int rc = bind_ref_rc(h, idx, p.value); rc != SQLITE_OK) return fail(rc);
    hint = static_cast<std::size_t>(idx);
  }
  return {};
}

CachedStatement::~CachedStatement() {
  if (owner_ && stmt_) owner_->give_back(entry_, stmt_);
}
CachedStatement& CachedStatement::operator=(CachedStatement&& o) noexcept {
  if (this != &o) {
    if (owner_ && stmt_) owner_->give_back(entry_, stmt_);
    owner_ = std::exchange(o.owner_, nullptr);
    entry_ = std::exchange(o.entry_, nullptr);
    stmt_ = std::move(o.stmt_);
  }
  return *this;
}

void Connection::give_back(StatementCacheEntry* entry, Statement& stmt) {
  // Connection closed meanwhile, or a statement the cache does not hold: the caller's Statement
  // finalises it.
  if (!db_ || !cache_ || !entry) return;
  sqlite3_stmt* raw = stmt.release();
  sqlite3_reset(raw);
  sqlite3_clear_bindings(raw);
  cache_->give_back(entry, raw, cache_capacity_);
}

// ---- connections ----------------------------------------------------------------------------

int default_open_flags() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX; }

Connection::~Connection() { close(); }

Connection::Connection(Connection&& o) noexcept
    : db_(o.db_), cache_(std::move(o.cache_)), cache_capacity_(o.cache_capacity_) {
  o.db_ = nullptr;
}
Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = o.db_;
    cache_ = std::move(o.cache_);
    cache_capacity_ = o.cache_capacity_;
    o.db_ = nullptr;
  }
  return *this;
}

void Connection::close() {
  if (cache_) cache_->clear();
  cache_.reset();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Expected<Connection, AppError> Connection::open(const std::filesystem::path& path, int flags) {
  const std::string& native = path.native();
  if (native.find('\0') != std::string::npos)
    return std::unexpected(AppError::db(fmt::format("Could not convert {:?} to a C string", native)));
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    auto err = app_error_from_sqlite(db, rc);
    if (db) sqlite3_close_v2(db);
    return std::unexpected(std::move(err));
  }
  sqlite3_extended_result_codes(db, 1);
  Connection c;
  c.db_ = db;
  c.cache_ = std::make_unique<Cache>();
  return c;
}

Expected<Connection, AppError> Connection::open_memory() {
  return open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
}

Expected<void, AppError> Connection::execute_batch(std::string_view sql) {
  const char* p = sql.data();
  const char* end = sql.data() + sql.size();
  while (p < end) {
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, p, static_cast<int>(end - p), &raw, &tail);
    if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(db_, rc));
    if (raw == nullptr) {  // only white space or comments left
      if (tail == p) break;
      p = tail;
      continue;
    }
    Statement st(raw, db_);
    for (;;) {
      VX_TRY(auto r, st.step());
      if (!r) break;
    }
    p = tail;
  }
  return {};
}

Expected<Statement, AppError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &raw, &tail);
  if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(db_, rc));
  if (raw == nullptr) return std::unexpected(AppError::db("no SQL statement to prepare"));
  // Trailing text other than white space, comments or ';' would be silently ignored: refuse it.
  for (const char* t = tail; t && t < sql.data() + sql.size(); ++t) {
    if (*t == ';' || *t == ' ' || *t == '\n' || *t == '\t' || *t == '\r') continue;
    sqlite3_finalize(raw);
    return std::unexpected(AppError::db("Multiple statements provided"));
  }
  return Statement(raw, db_);
}

Expected<CachedStatement, AppError> Connection::prepare_cached(std::string_view sql) {
  if (auto [s, entry] = cache_->take(sql); s) return CachedStatement(this, entry, Statement(s, db_));
  VX_TRY(auto st, prepare(sql));
  return CachedStatement(this, cache_->add_out(sql, cache_capacity_), std::move(st));
}

Expected<CachedStatement, AppError> Connection::prepare_bound(std::string_view sql, const Params& params) {
  auto st = prepare_cached(sql);
  if (!st) return st;
  auto b = (*st)->bind_all(params);
  VX_CHECK(b);
  return st;
}

Expected<CachedStatement, AppError> Connection::prepare_bound(std::string_view sql, ParamRefs params) {
  CachedStatement st;
  if (auto err = lease_bound(sql, {}, params, st)) return std::unexpected(std::move(*err));
  return st;
}

std::optional<AppError> Connection::lease_bound(std::string_view sql, std::span<const ParamRef> implied,
                                                std::span<const ParamRef> params, CachedStatement& out) {
  if (out.stmt_) out = CachedStatement();  // a statement still held goes back first
  if (auto [s, entry] = cache_->take(sql); s) {
    out.owner_ = this;
    out.entry_ = entry;
    out.stmt_.stmt_ = s;  // `out` is empty: nothing to finalise
    out.stmt_.db_ = db_;
  } else {
    auto st = prepare(sql);
    if (!st) return std::move(st.error());
    out = CachedStatement(this, cache_->add_out(sql, cache_capacity_), std::move(*st));
  }
  if (auto b = out.bind_all(implied, params); !b) return std::move(b.error());
  return std::nullopt;
}

Expected<std::uint64_t, AppError> Connection::execute(std::string_view sql, ParamRefs params) {
  CachedStatement st;
  if (auto err = lease_bound(sql, {}, params, st)) return std::unexpected(std::move(*err));
  return st->run_no_rows();
}

Expected<std::uint64_t, AppError> Connection::execute(std::string_view sql, const Params& params) {
  VX_TRY(auto st, prepare_bound(sql, params));
  return st->run_no_rows();
}

Expected<void, AppError> Connection::set_busy_timeout(std::chrono::milliseconds ms) {
  int rc = sqlite3_busy_timeout(db_, static_cast<int>(ms.count()));
  if (rc != SQLITE_OK) return std::unexpected(app_error_from_sqlite(db_, rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::uint64_t Connection::changes() const { return static_cast<std::uint64_t>(sqlite3_changes64(db_)); }
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

void Connection::set_cache_capacity(std::size_t n) {
  cache_capacity_ = n;
  if (cache_) cache_->trim(n);
}
std::size_t Connection::cached_statement_count() const { return cache_ ? cache_->idle : 0; }
void Connection::flush_statement_cache() {
  if (cache_) cache_->clear();
}

// ---- transactions ---------------------------------------------------------------------------

namespace {
const char* begin_sql(TxMode m) {
  switch (m) {
    case TxMode::Deferred: return "BEGIN DEFERRED";
    case TxMode::Exclusive: return "BEGIN EXCLUSIVE";
    default: return "BEGIN IMMEDIATE";
  }
}
}  // namespace

Transaction::Transaction(Connection& conn, TxMode mode) : conn_(&conn) {
  auto r = conn.execute_batch(begin_sql(mode));
  if (r) {
    active_ = true;
  } else {
    begin_error_ = std::move(r.error());
  }
}

Transaction::Transaction(Transaction&& o) noexcept
    : conn_(o.conn_), active_(o.active_), begin_error_(std::move(o.begin_error_)) {
  o.active_ = false;
}

Transaction::~Transaction() {
  if (active_) (void)rollback();  // no one to tell; the pool or the close undoes what is left
}

Expected<Transaction, AppError> Transaction::begin(Connection& conn, TxMode mode) {
  Transaction tx(conn, mode);
  if (!tx.active_) return std::unexpected(*tx.begin_error_);
  return tx;
}

Expected<void, AppError> Transaction::commit() {
  if (begin_error_) return std::unexpected(*begin_error_);
  if (!active_) return std::unexpected(AppError::db("transaction already finished"));
  auto r = conn_->execute_batch("COMMIT");
  if (!r) {
    // A failed COMMIT (e.g. a deferred foreign key) leaves the transaction open: undo it.
    if (conn_->in_transaction()) (void)conn_->execute_batch("ROLLBACK");
    active_ = false;
    return r;
  }
  active_ = false;
  return {};
}

Expected<void, AppError> Transaction::rollback() {
  if (!active_) return {};
  active_ = false;
  if (!conn_->in_transaction()) return {};  // SQLite already rolled back (e.g. after SQLITE_FULL)
  return conn_->execute_batch("ROLLBACK");
}

// ---- self-check -----------------------------------------------------------------------------

InterruptWhen::InterruptWhen(Connection& conn, std::function<bool()> stop)
    : db_(conn.handle()), stop_(std::move(stop)) {
  sqlite3_progress_handler(db_, kInterruptCheckSteps, &InterruptWhen::check, this);
}

InterruptWhen::~InterruptWhen() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

int InterruptWhen::check(void* self) {
  auto* w = static_cast<InterruptWhen*>(self);
  if (!w->fired_ && w->stop_ && w->stop_()) w->fired_ = true;
  return w->fired_ ? 1 : 0;
}

std::string sqlite_version() { return sqlite3_libversion(); }

Expected<void, AppError> self_check() {
  VX_TRY(auto c, Connection::open_memory());
  VX_TRY(auto cipher, c.query_one("PRAGMA cipher_version", {}, [](const Row& r) { return r.text(0); }));
  if (!cipher || cipher->empty())
    return std::unexpected(AppError::crypto("SQLCipher absent : PRAGMA cipher_version vide"));
  auto fts = c.execute_batch(
      "CREATE VIRTUAL TABLE vx_self_check USING fts5(body, tokenize='unicode61 remove_diacritics 2');"
      "INSERT INTO vx_self_check(body) VALUES ('Élève à l''école');");
  if (!fts) return std::unexpected(AppError::db("FTS5 indisponible : " + fts.error().message));
  VX_TRY(auto hit, c.query_one("SELECT count(*) FROM vx_self_check WHERE vx_self_check MATCH 'eleve ecole'", {},
                               [](const Row& r) { return r.int64(0); }));
  if (!hit || *hit != 1) return std::unexpected(AppError::db("FTS5 : remove_diacritics inopérant"));
  auto js =
      c.query_one("SELECT json_extract('{\"a\":{\"b\":7}}', '$.a.b')", {}, [](const Row& r) { return r.int64(0); });
  if (!js) return std::unexpected(AppError::db("fonctions JSON indisponibles : " + js.error().message));
  if (!*js || **js != 7) return std::unexpected(AppError::db("json_extract inopérant"));
  return {};
}

}  // namespace vx::db
