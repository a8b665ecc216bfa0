// A request longer than its command takes, through the real executable: five dashboard queries of
// inline rows, each over the most a request may be, sent back to back. Each is refused with the
// sentence saying so before any of it is decoded, and the process holds little more than one of
// them at a time (it used to decode all five at once).

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "ipc/command.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

TEST(RequestSize, QueuedQueriesLongerThanARequestMayBeAreRefusedUnread) {
  PrivateHome home;
  HeadlessClient client(home.env());
  // Rows of one text of a kilobyte each, past the most a request may be by a megabyte.
  const std::string cell = "\"" + std::string(1022, 'a') + "\"";
  std::string rows = "[";
  while (rows.size() < kMaxRequestBytes + (std::size_t{1} << 20)) {
    if (rows.size() > 1) rows += ',';
    rows += "[" + cell + "]";
  }
  rows += "]";
  std::size_t line_bytes = 0;
  for (long id = 1; id <= 5; ++id) {
    std::string line = R"({"id":)" + std::to_string(id) +
                       R"(,"cmd":"cmd_bi_query","args":{"input":{"sql":"SELECT count(*) FROM t","sources":[)"
                       R"({"kind":"inline","name":"t","columns":["a"],"rows":)";
    line += rows;
    line += "}]}}}";
    line_bytes = line.size();
    client.send_raw(line);
  }
  for (long id = 1; id <= 5; ++id) {
    const Reply r = client.wait(id, std::chrono::seconds(120));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, Json("requête trop volumineuse (130 Mio, 128 Mio au plus pour cmd_bi_query)")) << id;
  }
  EXPECT_TRUE(client.call("cmd_auth_is_first_launch").ok) << "the process goes on answering";
  const long peak = proc_status_kb(client.pid(), "VmHWM");
  std::cerr << "peak: " << peak / 1024 << " MiB for five requests of " << line_bytes / (1 << 20) << " MiB\n";
  EXPECT_LT(peak, static_cast<long>(line_bytes / 1024 * 3)) << "kB: the line being read, and the room it grew into";
}

}  // namespace
}  // namespace vx::test
