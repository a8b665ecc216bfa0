// The analytics engine's library is loaded on the first dashboard query, not at start: most runs
// never open a dashboard, and loading it costs some 10 MiB of resident memory in every process.
// Each engine function below forwards to the library's own, looked up once.
#include <filesystem>
#include <string>
#include <vector>

#include <spdlog/spdlog.h>

#include "bi/engine/duckdb_capi.hpp"
#include "platform/libraries/lazy_library.hpp"

namespace {

// Where the library is looked for: where the install puts it, <prefix>/<libdir>/valtrix beside
// <prefix>/bin; then on the system's search path; then where the build unpacked it.
std::vector<std::string> engine_places() {
  // The order of the entries is the order of preference, so the installed copy comes before the
  // system's and the build's. The bare name is there in every build, so the list is never empty.
  std::vector<std::string> places;
#ifdef VX_DUCKDB_INSTALL_DIR
  // With an error code, read_symlink reports a failure through ec instead of throwing. The
  // installed copy is then left out of the list and the later places still stand.
  std::error_code ec;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Two parent_path calls drop the program's name and then its directory: /opt/app/bin/prog gives
  // /opt/app. With the macro set to lib/valtrix the entry is /opt/app/lib/valtrix/libduckdb.so. An
  // absolute macro value would replace the prefix, since that is how the path operator joins an
  // absolute right side.
  if (!ec) places.push_back((exe.parent_path().parent_path() / VX_DUCKDB_INSTALL_DIR / "libduckdb.so").string());
#endif
  // The name must stay without a slash: with one, the dynamic linker would take it as a path and
  // not search the system's directories.
  places.emplace_back("libduckdb.so");
#ifdef VX_DUCKDB_BUILD_PATH
  places.emplace_back(VX_DUCKDB_BUILD_PATH);
#endif
  return places;
}

// One object serves all the forwarders below, so they share one copy of the engine, and a handle
// made through one of them is valid in the others. It takes engine_places as a function, not the
// finished list.
vx::platform::LazyLibrary engine("libduckdb.so", engine_places);

// The answer is settled once and kept for the life of the process. Threads that arrive together
// wait for the first one's answer, and the error is logged at most once. A failure is kept too: a
// library installed later is not seen until the process restarts.
bool engine_loaded() {
  static const bool there = [] {
    if (engine.available()) return true;
    spdlog::error("moteur d'analyse introuvable : {}", engine.open_error());
    return false;
  }();
  return there;
}

// Every function but the first (the configuration's) is reached only through a handle the
// library gave, so the library is there; a function missing from it is a broken install.
template <class F>
F engine_fn(const char* name) {
  // F comes from the forwarder's own declaration in the header, so the cast is right only if the
  // loaded library has the same signature. The name is a plain string that the compiler cannot
  // check against F: a new forwarder must repeat its own name exactly in both places.
  return reinterpret_cast<F>(engine.symbol(name));
}

}  // namespace

extern "C" {

// The forwarders carry the library's own names and C linkage, so callers use the usual engine
// interface without being linked to the library. When the library is absent, out_config is left
// untouched and the caller gets the same error state as for an engine failure.
duckdb_state duckdb_create_config(duckdb_config* out_config) {
  // The first call into the engine: without its library there is no engine to configure.
  if (!engine_loaded()) return DuckDBError;
  // This static must come after the check: it is initialised when control first reaches it, so no
  // symbol is looked up when there is no library. The lookup runs once even with several threads,
  // and later calls only go through the pointer. Inside decltype the function's own name is not
  // evaluated, so this is no recursion.
  static const auto fn = engine_fn<decltype(&duckdb_create_config)>("duckdb_create_config");
  return fn(out_config);
}
// There is no check here because config exists only after duckdb_create_config has succeeded,
// which proves that the library is loaded.
duckdb_state duckdb_set_config(duckdb_config config, const char* name, const char* option) {
  static const auto fn = engine_fn<decltype(&duckdb_set_config)>("duckdb_set_config");
  return fn(config, name, option);
}
// Release functions may be called by cleanup code whose handle was never filled because the engine
// did not load. Hence the check, which turns the call into a no-op.
void duckdb_destroy_config(duckdb_config* config) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_config)>("duckdb_destroy_config");
  fn(config);
}
// The text put in out_error is allocated by the engine, so the caller hands it back through
// duckdb_free.
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config, char** out_error) {
  static const auto fn = engine_fn<decltype(&duckdb_open_ext)>("duckdb_open_ext");
  return fn(path, out_database, config, out_error);
}
void duckdb_close(duckdb_database* database) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_close)>("duckdb_close");
  fn(database);
}
// The connection depends on the database, so it is disconnected before duckdb_close is called.
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out_connection) {
  static const auto fn = engine_fn<decltype(&duckdb_connect)>("duckdb_connect");
  return fn(database, out_connection);
}
// The handle is passed by value and stays valid: this asks the running query to stop and frees
// nothing. In execute_collect the stop shows up as a null chunk with an error on the result.
void duckdb_interrupt(duckdb_connection connection) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_interrupt)>("duckdb_interrupt");
  fn(connection);
}
void duckdb_disconnect(duckdb_connection* connection) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_disconnect)>("duckdb_disconnect");
  fn(connection);
}
const char* duckdb_library_version(void) {
  static const auto fn = engine_fn<decltype(&duckdb_library_version)>("duckdb_library_version");
  return fn();
}
// Memory the engine allocated must go back to the engine's own allocator, not to the program's
// free. This concerns texts such as those of duckdb_parameter_name and duckdb_value_varchar.
void duckdb_free(void* ptr) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_free)>("duckdb_free");
  fn(ptr);
}
duckdb_state duckdb_query(duckdb_connection connection, const char* query, duckdb_result* out_result) {
  static const auto fn = engine_fn<decltype(&duckdb_query)>("duckdb_query");
  return fn(connection, query, out_result);
}
void duckdb_destroy_result(duckdb_result* result) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_result)>("duckdb_destroy_result");
  fn(result);
}
// The text belongs to the result, so it must be copied if it has to outlive duckdb_destroy_result.
const char* duckdb_result_error(duckdb_result* result) {
  static const auto fn = engine_fn<decltype(&duckdb_result_error)>("duckdb_result_error");
  return fn(result);
}
idx_t duckdb_column_count(duckdb_result* result) {
  static const auto fn = engine_fn<decltype(&duckdb_column_count)>("duckdb_column_count");
  return fn(result);
}
// The name is borrowed from the result and is not freed by the caller. execute_collect keeps these
// pointers for the Arrow schema while its result handle is still alive.
const char* duckdb_column_name(duckdb_result* result, idx_t col) {
  static const auto fn = engine_fn<decltype(&duckdb_column_name)>("duckdb_column_name");
  return fn(result, col);
}
// Each call gives a new handle that the caller releases with duckdb_destroy_logical_type, which is
// why execute_collect stores an owner beside each raw type.
duckdb_logical_type duckdb_column_logical_type(duckdb_result* result, idx_t col) {
  static const auto fn = engine_fn<decltype(&duckdb_column_logical_type)>("duckdb_column_logical_type");
  return fn(result, col);
}
// The answer is a count, not a state. Zero means either a text that does not parse or one with
// nothing to run, such as a comment alone; prepare_single_statement tells them apart by asking for
// the error text. It refuses a count above 1 before anything runs.
idx_t duckdb_extract_statements(duckdb_connection connection, const char* query,
                                duckdb_extracted_statements* out_extracted_statements) {
  static const auto fn = engine_fn<decltype(&duckdb_extract_statements)>("duckdb_extract_statements");
  return fn(connection, query, out_extracted_statements);
}
const char* duckdb_extract_statements_error(duckdb_extracted_statements extracted_statements) {
  static const auto fn = engine_fn<decltype(&duckdb_extract_statements_error)>("duckdb_extract_statements_error");
  return fn(extracted_statements);
}
void duckdb_destroy_extracted(duckdb_extracted_statements* extracted_statements) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_extracted)>("duckdb_destroy_extracted");
  fn(extracted_statements);
}
// The index counts from 0, unlike the parameter indexes of the bind functions, which count from 1.
duckdb_state duckdb_prepare_extracted_statement(duckdb_connection connection,
                                                duckdb_extracted_statements extracted_statements, idx_t index,
                                                duckdb_prepared_statement* out_prepared_statement) {
  static const auto fn = engine_fn<decltype(&duckdb_prepare_extracted_statement)>("duckdb_prepare_extracted_statement");
  return fn(connection, extracted_statements, index, out_prepared_statement);
}
// Given several statements, the engine runs all but the last while preparing. That is why a text
// from outside goes through duckdb_extract_statements first, so that it is counted before anything
// runs.
duckdb_state duckdb_prepare(duckdb_connection connection, const char* query,
                            duckdb_prepared_statement* out_prepared_statement) {
  static const auto fn = engine_fn<decltype(&duckdb_prepare)>("duckdb_prepare");
  return fn(connection, query, out_prepared_statement);
}
void duckdb_destroy_prepare(duckdb_prepared_statement* prepared_statement) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_prepare)>("duckdb_destroy_prepare");
  fn(prepared_statement);
}
// A failed prepare can still leave a handle that holds the reason. The text must be read before
// that handle is destroyed, and the handle has to be destroyed all the same.
const char* duckdb_prepare_error(duckdb_prepared_statement prepared_statement) {
  static const auto fn = engine_fn<decltype(&duckdb_prepare_error)>("duckdb_prepare_error");
  return fn(prepared_statement);
}
idx_t duckdb_nparams(duckdb_prepared_statement prepared_statement) {
  static const auto fn = engine_fn<decltype(&duckdb_nparams)>("duckdb_nparams");
  return fn(prepared_statement);
}
// The answer is a plain int. execute_collect goes on only for 1 and refuses the rest, which stops
// a WITH that ends in a DELETE even though its first word looks like a read.
int duckdb_prepared_statement_type(duckdb_prepared_statement statement) {
  static const auto fn = engine_fn<decltype(&duckdb_prepared_statement_type)>("duckdb_prepared_statement_type");
  return fn(statement);
}
// The value ends at its first zero byte; duckdb_bind_varchar_length is the one for a text that may
// hold such a byte or has no terminator.
duckdb_state duckdb_bind_varchar(duckdb_prepared_statement prepared_statement, idx_t param_idx, const char* val) {
  static const auto fn = engine_fn<decltype(&duckdb_bind_varchar)>("duckdb_bind_varchar");
  return fn(prepared_statement, param_idx, val);
}
// The index runs from 1 to duckdb_nparams, and the text is the caller's to free. A positional
// parameter has its number for a name, such as 1, which bind_parameters refuses.
const char* duckdb_parameter_name(duckdb_prepared_statement prepared_statement, idx_t index) {
  static const auto fn = engine_fn<decltype(&duckdb_parameter_name)>("duckdb_parameter_name");
  return fn(prepared_statement, index);
}
// The length is in bytes, not characters: é in UTF-8 counts for 2.
duckdb_state duckdb_bind_varchar_length(duckdb_prepared_statement prepared_statement, idx_t param_idx, const char* val,
                                        idx_t length) {
  static const auto fn = engine_fn<decltype(&duckdb_bind_varchar_length)>("duckdb_bind_varchar_length");
  return fn(prepared_statement, param_idx, val, length);
}
duckdb_state duckdb_bind_double(duckdb_prepared_statement prepared_statement, idx_t param_idx, double val) {
  static const auto fn = engine_fn<decltype(&duckdb_bind_double)>("duckdb_bind_double");
  return fn(prepared_statement, param_idx, val);
}
// The date is a small struct passed by value that holds days since 1970-01-01, so 31 is
// 1970-02-01.
duckdb_state duckdb_bind_date(duckdb_prepared_statement prepared_statement, idx_t param_idx, duckdb_date val) {
  static const auto fn = engine_fn<decltype(&duckdb_bind_date)>("duckdb_bind_date");
  return fn(prepared_statement, param_idx, val);
}
duckdb_state duckdb_bind_boolean(duckdb_prepared_statement prepared_statement, idx_t param_idx, bool val) {
  static const auto fn = engine_fn<decltype(&duckdb_bind_boolean)>("duckdb_bind_boolean");
  return fn(prepared_statement, param_idx, val);
}
idx_t duckdb_row_count(duckdb_result* result) {
  static const auto fn = engine_fn<decltype(&duckdb_row_count)>("duckdb_row_count");
  return fn(result);
}
// The column comes before the row. Both have the same type, so swapped arguments compile without a
// word and read another cell.
char* duckdb_value_varchar(duckdb_result* result, idx_t col, idx_t row) {
  static const auto fn = engine_fn<decltype(&duckdb_value_varchar)>("duckdb_value_varchar");
  return fn(result, col, row);
}
bool duckdb_value_boolean(duckdb_result* result, idx_t col, idx_t row) {
  static const auto fn = engine_fn<decltype(&duckdb_value_boolean)>("duckdb_value_boolean");
  return fn(result, col, row);
}
int64_t duckdb_value_int64(duckdb_result* result, idx_t col, idx_t row) {
  static const auto fn = engine_fn<decltype(&duckdb_value_int64)>("duckdb_value_int64");
  return fn(result, col, row);
}
duckdb_state duckdb_execute_prepared(duckdb_prepared_statement prepared_statement, duckdb_result* out_result) {
  static const auto fn = engine_fn<decltype(&duckdb_execute_prepared)>("duckdb_execute_prepared");
  return fn(prepared_statement, out_result);
}
// The count is known before the statement runs, which lets execute_collect gather the column names
// ahead of execution.
idx_t duckdb_prepared_statement_column_count(duckdb_prepared_statement prepared_statement) {
  static const auto fn =
      engine_fn<decltype(&duckdb_prepared_statement_column_count)>("duckdb_prepared_statement_column_count");
  return fn(prepared_statement);
}
// Unlike duckdb_column_name, this gives a text the caller owns, so execute_collect wraps it in
// EngineText and copies it.
const char* duckdb_prepared_statement_column_name(duckdb_prepared_statement prepared_statement, idx_t col_idx) {
  static const auto fn =
      engine_fn<decltype(&duckdb_prepared_statement_column_name)>("duckdb_prepared_statement_column_name");
  return fn(prepared_statement, col_idx);
}
duckdb_logical_type duckdb_prepared_statement_column_logical_type(duckdb_prepared_statement prepared_statement,
                                                                  idx_t col_idx) {
  static const auto fn = engine_fn<decltype(&duckdb_prepared_statement_column_logical_type)>(
      "duckdb_prepared_statement_column_logical_type");
  return fn(prepared_statement, col_idx);
}
// This only sets up the execution; duckdb_execute_pending then carries it out. Being a streaming
// one, its rows are drawn with duckdb_fetch_chunk instead of being all held in memory first.
duckdb_state duckdb_pending_prepared_streaming(duckdb_prepared_statement prepared_statement,
                                               duckdb_pending_result* out_result) {
  static const auto fn = engine_fn<decltype(&duckdb_pending_prepared_streaming)>("duckdb_pending_prepared_streaming");
  return fn(prepared_statement, out_result);
}
// On failure the reason may be on the result or on the pending handle. execute_streaming asks the
// result first and the pending handle next, so both must still be alive at that point.
duckdb_state duckdb_execute_pending(duckdb_pending_result pending_result, duckdb_result* out_result) {
  static const auto fn = engine_fn<decltype(&duckdb_execute_pending)>("duckdb_execute_pending");
  return fn(pending_result, out_result);
}
const char* duckdb_pending_error(duckdb_pending_result pending_result) {
  static const auto fn = engine_fn<decltype(&duckdb_pending_error)>("duckdb_pending_error");
  return fn(pending_result);
}
void duckdb_destroy_pending(duckdb_pending_result* pending_result) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_pending)>("duckdb_destroy_pending");
  fn(pending_result);
}
// Rows are written in a fixed order: begin a row, append one value per column from left to right,
// end the row. Flushing then sends the buffered rows to the table.
duckdb_state duckdb_appender_create(duckdb_connection connection, const char* schema, const char* table,
                                    duckdb_appender* out_appender) {
  static const auto fn = engine_fn<decltype(&duckdb_appender_create)>("duckdb_appender_create");
  return fn(connection, schema, table, out_appender);
}
const char* duckdb_appender_error(duckdb_appender appender) {
  static const auto fn = engine_fn<decltype(&duckdb_appender_error)>("duckdb_appender_error");
  return fn(appender);
}
duckdb_state duckdb_appender_begin_row(duckdb_appender appender) {
  static const auto fn = engine_fn<decltype(&duckdb_appender_begin_row)>("duckdb_appender_begin_row");
  return fn(appender);
}
duckdb_state duckdb_appender_end_row(duckdb_appender appender) {
  static const auto fn = engine_fn<decltype(&duckdb_appender_end_row)>("duckdb_appender_end_row");
  return fn(appender);
}
// Appended rows are buffered, so a failure that concerns the table's data may appear only here and
// not at the append that caused it.
duckdb_state duckdb_appender_flush(duckdb_appender appender) {
  static const auto fn = engine_fn<decltype(&duckdb_appender_flush)>("duckdb_appender_flush");
  return fn(appender);
}
// Destroying an appender also flushes what it still holds, so unlike the other release functions
// it answers a state, and a failure here can mean lost rows.
duckdb_state duckdb_appender_destroy(duckdb_appender* appender) {
  static const auto fn = engine_fn<decltype(&duckdb_appender_destroy)>("duckdb_appender_destroy");
  return fn(appender);
}
duckdb_state duckdb_append_bool(duckdb_appender appender, bool value) {
  static const auto fn = engine_fn<decltype(&duckdb_append_bool)>("duckdb_append_bool");
  return fn(appender, value);
}
duckdb_state duckdb_append_int64(duckdb_appender appender, int64_t value) {
  static const auto fn = engine_fn<decltype(&duckdb_append_int64)>("duckdb_append_int64");
  return fn(appender, value);
}
duckdb_state duckdb_append_double(duckdb_appender appender, double value) {
  static const auto fn = engine_fn<decltype(&duckdb_append_double)>("duckdb_append_double");
  return fn(appender, value);
}
duckdb_state duckdb_append_date(duckdb_appender appender, duckdb_date value) {
  static const auto fn = engine_fn<decltype(&duckdb_append_date)>("duckdb_append_date");
  return fn(appender, value);
}
duckdb_state duckdb_append_varchar_length(duckdb_appender appender, const char* val, idx_t length) {
  static const auto fn = engine_fn<decltype(&duckdb_append_varchar_length)>("duckdb_append_varchar_length");
  return fn(appender, val, length);
}
// A null takes its column's place in the row; leaving the append out would shift the later values
// to the wrong columns.
duckdb_state duckdb_append_null(duckdb_appender appender) {
  static const auto fn = engine_fn<decltype(&duckdb_append_null)>("duckdb_append_null");
  return fn(appender);
}
// The numbers returned here drive type_id_name and direct_column in the query code, so both depend
// on the numbering of the library that is loaded.
duckdb_type_id duckdb_get_type_id(duckdb_logical_type type) {
  static const auto fn = engine_fn<decltype(&duckdb_get_type_id)>("duckdb_get_type_id");
  return fn(type);
}
// The width decides how the value is stored, not only how it is shown. direct_column reads 2 bytes
// up to width 4, 4 up to 9, 8 up to 18 and 16 beyond: width 10 takes 8 bytes.
uint8_t duckdb_decimal_width(duckdb_logical_type type) {
  static const auto fn = engine_fn<decltype(&duckdb_decimal_width)>("duckdb_decimal_width");
  return fn(type);
}
// The scale is the number of digits after the point: a stored 12345 with scale 2 is 123.45.
uint8_t duckdb_decimal_scale(duckdb_logical_type type) {
  static const auto fn = engine_fn<decltype(&duckdb_decimal_scale)>("duckdb_decimal_scale");
  return fn(type);
}
void duckdb_destroy_logical_type(duckdb_logical_type* type) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_logical_type)>("duckdb_destroy_logical_type");
  fn(type);
}
// The result is passed by value, as the struct itself. A null chunk means either the end or a
// failure, so the caller must then look at the result's error before taking the rows as complete.
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result) {
  static const auto fn = engine_fn<decltype(&duckdb_fetch_chunk)>("duckdb_fetch_chunk");
  return fn(result);
}
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk) {
  static const auto fn = engine_fn<decltype(&duckdb_data_chunk_get_size)>("duckdb_data_chunk_get_size");
  return fn(chunk);
}
// The chunk owns its vectors, so the pointers taken from them die with it. Cells must be copied or
// written out before this call.
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_data_chunk)>("duckdb_destroy_data_chunk");
  fn(chunk);
}
idx_t duckdb_data_chunk_get_column_count(duckdb_data_chunk chunk) {
  static const auto fn = engine_fn<decltype(&duckdb_data_chunk_get_column_count)>("duckdb_data_chunk_get_column_count");
  return fn(chunk);
}
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx) {
  static const auto fn = engine_fn<decltype(&duckdb_data_chunk_get_vector)>("duckdb_data_chunk_get_vector");
  return fn(chunk, col_idx);
}
// The pointer is untyped: row r lies at r times the size of the stored type, so the third INTEGER,
// r = 2, starts at byte 8. Reading it with the wrong type gives wrong values and no error.
void* duckdb_vector_get_data(duckdb_vector vector) {
  static const auto fn = engine_fn<decltype(&duckdb_vector_get_data)>("duckdb_vector_get_data");
  return fn(vector);
}
// A null pointer means that no row is null. Otherwise a set bit marks a valid row, at bit r % 64
// of word r / 64: row 70 is bit 6 of word 1.
uint64_t* duckdb_vector_get_validity(duckdb_vector vector) {
  static const auto fn = engine_fn<decltype(&duckdb_vector_get_validity)>("duckdb_vector_get_validity");
  return fn(vector);
}
duckdb_arrow_options duckdb_result_get_arrow_options(duckdb_result* result) {
  static const auto fn = engine_fn<decltype(&duckdb_result_get_arrow_options)>("duckdb_result_get_arrow_options");
  return fn(result);
}
void duckdb_destroy_arrow_options(duckdb_arrow_options* arrow_options) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_arrow_options)>("duckdb_destroy_arrow_options");
  fn(arrow_options);
}
// types and names run in parallel and must both hold column_count entries. The outcome is an error
// object, not a state: it has to be examined and then released.
duckdb_error_data duckdb_to_arrow_schema(duckdb_arrow_options arrow_options, duckdb_logical_type* types,
                                         const char** names, idx_t column_count, struct ArrowSchema* out_schema) {
  static const auto fn = engine_fn<decltype(&duckdb_to_arrow_schema)>("duckdb_to_arrow_schema");
  return fn(arrow_options, types, names, column_count, out_schema);
}
// The rows of one chunk become one Arrow batch that the caller releases. ChunkArrow calls this
// only when a collector asks for Arrow, then checks the batch against the expected columns and
// rows.
duckdb_error_data duckdb_data_chunk_to_arrow(duckdb_arrow_options arrow_options, duckdb_data_chunk chunk,
                                             struct ArrowArray* out_arrow_array) {
  static const auto fn = engine_fn<decltype(&duckdb_data_chunk_to_arrow)>("duckdb_data_chunk_to_arrow");
  return fn(arrow_options, chunk, out_arrow_array);
}
bool duckdb_error_data_has_error(duckdb_error_data error_data) {
  static const auto fn = engine_fn<decltype(&duckdb_error_data_has_error)>("duckdb_error_data_has_error");
  return fn(error_data);
}
// The message belongs to the error object, so it is copied before duckdb_destroy_error_data is
// called.
const char* duckdb_error_data_message(duckdb_error_data error_data) {
  static const auto fn = engine_fn<decltype(&duckdb_error_data_message)>("duckdb_error_data_message");
  return fn(error_data);
}
void duckdb_destroy_error_data(duckdb_error_data* error_data) {
  if (!engine_loaded()) return;  // nothing of the engine's to release
  static const auto fn = engine_fn<decltype(&duckdb_destroy_error_data)>("duckdb_destroy_error_data");
  fn(error_data);
}

}  // extern "C"
