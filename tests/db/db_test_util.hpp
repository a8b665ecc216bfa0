#pragma once
// Small helpers shared by the database tests.

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "support/sql.hpp"

namespace vx::test {

// An unkeyed in-memory database with foreign keys on, as the pooled connections have them.
inline db::Connection memory_db() {
  auto c = db::Connection::open_memory();
  EXPECT_TRUE(c) << c.error().message;
  EXPECT_TRUE(c->execute_batch("PRAGMA foreign_keys = ON;"));
  return std::move(*c);
}

// The one integer a query yields; -1 (and a failure) when it fails or yields nothing.
inline std::int64_t scalar(db::Connection& c, const std::string& sql, const db::Params& params = {}) {
  return vx::test::count(c, sql, params);
}

// Every schema object and every table's columns, in a stable order.
inline std::string schema_of(db::Connection& c) {
  std::string out;
  std::vector<std::string> tables;
  auto st = c.query("SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name", {},
                    [&](const db::Row& r) {
                      out += r.text(0) + "|" + r.text(1) + "|" + r.text(2) + "|" + r.text(3) + "\n";
                      if (r.text(0) == "table") tables.push_back(r.text(1));
                    });
  EXPECT_TRUE(st) << st.error().message;
  for (const auto& t : tables) {
    auto cols = c.query(
        "SELECT cid, name, type, \"notnull\", coalesce(dflt_value, '<null>'), pk "
        "FROM pragma_table_info(?1)",
        {{"?1", t}}, [&](const db::Row& r) {
          out += t + "." + r.text(1) + " " + std::to_string(r.int64(0)) + " " + r.text(2) + " " +
                 std::to_string(r.int64(3)) + " " + r.text(4) + " " + std::to_string(r.int64(5)) + "\n";
        });
    EXPECT_TRUE(cols) << cols.error().message;
  }
  return out;
}

// Captures what the default logger writes while it lives (message text only).
class LogCapture {
 public:
  explicit LogCapture(spdlog::level::level_enum level = spdlog::level::info)
      : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(out_)) {
    sink_->set_pattern("%v");
    logger_ = spdlog::default_logger();
    old_level_ = logger_->level();
    logger_->sinks().push_back(sink_);
    logger_->set_level(level);
  }
  ~LogCapture() {
    auto& sinks = logger_->sinks();
    sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    logger_->set_level(old_level_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines_with(const std::string& needle) const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string l; std::getline(in, l);)
      if (l.find(needle) != std::string::npos) lines.push_back(l);
    return lines;
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
  std::shared_ptr<spdlog::logger> logger_;
  spdlog::level::level_enum old_level_;
};

}  // namespace vx::test
