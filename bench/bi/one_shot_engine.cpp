// The peer of the first dashboard statement after start-up: a whole engine process run once, as
// the engine's own command-line program runs `SELECT 42`: the library loaded as the application
// loads it, an in-memory database opened with the engine's defaults, the statement run and its
// answer printed, the process ended.
#include <cstdio>

#include "bi/engine/duckdb_capi.hpp"

int main() {
  duckdb_database db = nullptr;
  char* error = nullptr;
  if (duckdb_open_ext(nullptr, &db, nullptr, &error) != DuckDBSuccess) {
    std::fprintf(stderr, "open: %s\n", error != nullptr ? error : "?");
    return 1;
  }
  duckdb_connection con = nullptr;
  if (duckdb_connect(db, &con) != DuckDBSuccess) return 1;
  duckdb_result result;
  if (duckdb_query(con, "SELECT 42 AS n", &result) != DuckDBSuccess) return 1;
  std::printf("%lld\n", static_cast<long long>(duckdb_value_int64(&result, 0, 0)));
  std::fflush(stdout);
  duckdb_destroy_result(&result);
  duckdb_disconnect(&con);
  duckdb_close(&db);
  return 0;
}
