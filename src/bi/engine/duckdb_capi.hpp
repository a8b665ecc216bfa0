#pragma once
// Our own declarations of the DuckDB C interface functions the dashboards call (the prebuilt
// library ships no header), and the Arrow C Data Interface structs its Arrow export fills. Only
// what is used is declared; layouts follow the engine's and Arrow's published C ABI.

#include <cstdint>

#ifndef ARROW_C_DATA_INTERFACE
#define ARROW_C_DATA_INTERFACE
extern "C" {
struct ArrowSchema {
  const char* format;
  const char* name;
  const char* metadata;
  int64_t flags;
  int64_t n_children;
  struct ArrowSchema** children;
  struct ArrowSchema* dictionary;
  void (*release)(struct ArrowSchema*);
  void* private_data;
};

struct ArrowArray {
  int64_t length;
  int64_t null_count;
  int64_t offset;
  int64_t n_buffers;
  int64_t n_children;
  const void** buffers;
  struct ArrowArray** children;
  struct ArrowArray* dictionary;
  void (*release)(struct ArrowArray*);
  void* private_data;
};
}
#endif

extern "C" {

typedef uint64_t idx_t;
typedef enum duckdb_state { DuckDBSuccess = 0, DuckDBError = 1 } duckdb_state;
// The engine's logical type ids (duckdb_type); returned as a C enum, i.e. an int.
typedef int duckdb_type_id;

#define VX_DUCKDB_HANDLE(name) \
  typedef struct _##name {     \
    void* internal_ptr;        \
  }* name
VX_DUCKDB_HANDLE(duckdb_database);
VX_DUCKDB_HANDLE(duckdb_connection);
VX_DUCKDB_HANDLE(duckdb_config);
VX_DUCKDB_HANDLE(duckdb_prepared_statement);
VX_DUCKDB_HANDLE(duckdb_extracted_statements);
VX_DUCKDB_HANDLE(duckdb_pending_result);
VX_DUCKDB_HANDLE(duckdb_appender);
VX_DUCKDB_HANDLE(duckdb_logical_type);
VX_DUCKDB_HANDLE(duckdb_data_chunk);
VX_DUCKDB_HANDLE(duckdb_vector);
VX_DUCKDB_HANDLE(duckdb_arrow_options);
VX_DUCKDB_HANDLE(duckdb_error_data);
#undef VX_DUCKDB_HANDLE

// The result: its deprecated public fields, then the engine's private data. Passed by value to
// duckdb_fetch_chunk, so its size is part of the ABI.
typedef struct {
  idx_t deprecated_column_count;
  idx_t deprecated_row_count;
  idx_t deprecated_rows_changed;
  void* deprecated_columns;
  char* deprecated_error_message;
  void* internal_data;
} duckdb_result;

// Configuration, database, connection.
duckdb_state duckdb_create_config(duckdb_config* out_config);
duckdb_state duckdb_set_config(duckdb_config config, const char* name, const char* option);
void duckdb_destroy_config(duckdb_config* config);
duckdb_state duckdb_open_ext(const char* path, duckdb_database* out_database, duckdb_config config, char** out_error);
void duckdb_close(duckdb_database* database);
duckdb_state duckdb_connect(duckdb_database database, duckdb_connection* out_connection);
void duckdb_interrupt(duckdb_connection connection);
void duckdb_disconnect(duckdb_connection* connection);
const char* duckdb_library_version(void);
void duckdb_free(void* ptr);

// Batches and results.
duckdb_state duckdb_query(duckdb_connection connection, const char* query, duckdb_result* out_result);
void duckdb_destroy_result(duckdb_result* result);
const char* duckdb_result_error(duckdb_result* result);
idx_t duckdb_column_count(duckdb_result* result);
const char* duckdb_column_name(duckdb_result* result, idx_t col);
duckdb_logical_type duckdb_column_logical_type(duckdb_result* result, idx_t col);
// A materialised result's size and cells (small results only). A cell's text is allocated by the
// engine: release it with duckdb_free.
idx_t duckdb_row_count(duckdb_result* result);
char* duckdb_value_varchar(duckdb_result* result, idx_t col, idx_t row);
bool duckdb_value_boolean(duckdb_result* result, idx_t col, idx_t row);
int64_t duckdb_value_int64(duckdb_result* result, idx_t col, idx_t row);

// Parse only.
idx_t duckdb_extract_statements(duckdb_connection connection, const char* query,
                                duckdb_extracted_statements* out_extracted_statements);
const char* duckdb_extract_statements_error(duckdb_extracted_statements extracted_statements);
void duckdb_destroy_extracted(duckdb_extracted_statements* extracted_statements);
// One statement of a parse, prepared without parsing it again.
duckdb_state duckdb_prepare_extracted_statement(duckdb_connection connection,
                                                duckdb_extracted_statements extracted_statements, idx_t index,
                                                duckdb_prepared_statement* out_prepared_statement);

// Prepared statements and streaming execution.
duckdb_state duckdb_prepare(duckdb_connection connection, const char* query,
                            duckdb_prepared_statement* out_prepared_statement);
void duckdb_destroy_prepare(duckdb_prepared_statement* prepared_statement);
const char* duckdb_prepare_error(duckdb_prepared_statement prepared_statement);
idx_t duckdb_nparams(duckdb_prepared_statement prepared_statement);
// The statement's kind (duckdb_statement_type, a C enum): 1 is SELECT.
int duckdb_prepared_statement_type(duckdb_prepared_statement statement);
duckdb_state duckdb_bind_varchar(duckdb_prepared_statement prepared_statement, idx_t param_idx, const char* val);
duckdb_state duckdb_execute_prepared(duckdb_prepared_statement prepared_statement, duckdb_result* out_result);
idx_t duckdb_prepared_statement_column_count(duckdb_prepared_statement prepared_statement);
// Allocated by the engine: release with duckdb_free.
const char* duckdb_prepared_statement_column_name(duckdb_prepared_statement prepared_statement, idx_t col_idx);
duckdb_logical_type duckdb_prepared_statement_column_logical_type(duckdb_prepared_statement prepared_statement,
                                                                  idx_t col_idx);
duckdb_state duckdb_pending_prepared_streaming(duckdb_prepared_statement prepared_statement,
                                               duckdb_pending_result* out_result);
duckdb_state duckdb_execute_pending(duckdb_pending_result pending_result, duckdb_result* out_result);
const char* duckdb_pending_error(duckdb_pending_result pending_result);
void duckdb_destroy_pending(duckdb_pending_result* pending_result);

// The appender.
typedef struct {
  int32_t days;
} duckdb_date;
// Values bound to a prepared statement's parameters, by position (from 1). A parameter's name is
// allocated by the engine: release it with duckdb_free.
const char* duckdb_parameter_name(duckdb_prepared_statement prepared_statement, idx_t index);
duckdb_state duckdb_bind_varchar_length(duckdb_prepared_statement prepared_statement, idx_t param_idx, const char* val,
                                        idx_t length);
duckdb_state duckdb_bind_double(duckdb_prepared_statement prepared_statement, idx_t param_idx, double val);
duckdb_state duckdb_bind_date(duckdb_prepared_statement prepared_statement, idx_t param_idx, duckdb_date val);
duckdb_state duckdb_bind_boolean(duckdb_prepared_statement prepared_statement, idx_t param_idx, bool val);

duckdb_state duckdb_appender_create(duckdb_connection connection, const char* schema, const char* table,
                                    duckdb_appender* out_appender);
const char* duckdb_appender_error(duckdb_appender appender);
duckdb_state duckdb_appender_begin_row(duckdb_appender appender);
duckdb_state duckdb_appender_end_row(duckdb_appender appender);
duckdb_state duckdb_appender_flush(duckdb_appender appender);
duckdb_state duckdb_appender_destroy(duckdb_appender* appender);
duckdb_state duckdb_append_bool(duckdb_appender appender, bool value);
duckdb_state duckdb_append_int64(duckdb_appender appender, int64_t value);
duckdb_state duckdb_append_double(duckdb_appender appender, double value);
duckdb_state duckdb_append_date(duckdb_appender appender, duckdb_date value);
duckdb_state duckdb_append_varchar_length(duckdb_appender appender, const char* val, idx_t length);
duckdb_state duckdb_append_null(duckdb_appender appender);

// Logical types.
duckdb_type_id duckdb_get_type_id(duckdb_logical_type type);
uint8_t duckdb_decimal_width(duckdb_logical_type type);
uint8_t duckdb_decimal_scale(duckdb_logical_type type);
void duckdb_destroy_logical_type(duckdb_logical_type* type);

// A VARCHAR cell in a vector: up to 12 bytes inline, longer ones behind a pointer.
typedef struct {
  union {
    struct {
      uint32_t length;
      char prefix[4];
      char* ptr;
    } pointer;
    struct {
      uint32_t length;
      char inlined[12];
    } inlined;
  } value;
} duckdb_string_t;

// A HUGEINT cell: two's complement over 128 bits, low half first.
typedef struct {
  uint64_t lower;
  int64_t upper;
} duckdb_hugeint;

// Chunks, their vectors, and their Arrow export.
idx_t duckdb_data_chunk_get_column_count(duckdb_data_chunk chunk);
duckdb_vector duckdb_data_chunk_get_vector(duckdb_data_chunk chunk, idx_t col_idx);
void* duckdb_vector_get_data(duckdb_vector vector);
uint64_t* duckdb_vector_get_validity(duckdb_vector vector);
duckdb_data_chunk duckdb_fetch_chunk(duckdb_result result);
idx_t duckdb_data_chunk_get_size(duckdb_data_chunk chunk);
void duckdb_destroy_data_chunk(duckdb_data_chunk* chunk);
duckdb_arrow_options duckdb_result_get_arrow_options(duckdb_result* result);
void duckdb_destroy_arrow_options(duckdb_arrow_options* arrow_options);
duckdb_error_data duckdb_to_arrow_schema(duckdb_arrow_options arrow_options, duckdb_logical_type* types,
                                         const char** names, idx_t column_count, struct ArrowSchema* out_schema);
duckdb_error_data duckdb_data_chunk_to_arrow(duckdb_arrow_options arrow_options, duckdb_data_chunk chunk,
                                             struct ArrowArray* out_arrow_array);
bool duckdb_error_data_has_error(duckdb_error_data error_data);
const char* duckdb_error_data_message(duckdb_error_data error_data);
void duckdb_destroy_error_data(duckdb_error_data* error_data);

}  // extern "C"

static_assert(sizeof(duckdb_result) == 48, "duckdb_result is passed by value: its size is ABI");
static_assert(sizeof(duckdb_string_t) == 16, "VARCHAR cells are 16 bytes in a vector");
static_assert(sizeof(duckdb_hugeint) == 16, "HUGEINT cells are 16 bytes in a vector");

namespace vx::bi {

// Logical type ids used by name in this module.
enum DuckType : int {
  kTypeBoolean = 1,
  kTypeDecimal = 19,
  kTypeUHugeInt = 32,
};

}  // namespace vx::bi
