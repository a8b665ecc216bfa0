// The calendar import under kill -9: a file lands whole or not at all, whenever the program is
// killed, and a file whose import was answered is all there after the kill.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

const char* kPassword = "un mot de passe assez long";
constexpr std::int64_t kDay = 86'400'000;
constexpr std::int64_t kMay1 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z
constexpr int kEvents = 3'000;

class KilledSession {
 public:
  KilledSession() {
    start();
    auto r = client_->call("cmd_auth_create_user",
                           Json{{"email", "agenda@example.org"}, {"displayName", "Agenda"}, {"password", kPassword}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }

  void kill_and_restart() {
    ::kill(client_->pid(), SIGKILL);
    (void)client_->finish(std::chrono::seconds(20));
    client_.reset();
    start();
    auto r = client_->call("cmd_auth_login", Json{{"email", "agenda@example.org"}, {"password", kPassword}});
    if (!r.ok) ADD_FAILURE() << "login after the kill failed: " << r.raw;
  }

  HeadlessClient& client() { return *client_; }
  std::string folder() const { return home_.tmp.path(); }

  // The events of one day of May 2024.
  std::size_t events_on(int day) {
    auto r = client_->call("cmd_dayra_list_events",
                           {{"range", {{"from", kMay1 + day * kDay}, {"to", kMay1 + (day + 1) * kDay}}}});
    EXPECT_TRUE(r.ok) << r.raw.substr(0, 300);
    return r.ok ? r.value["occurrences"].size() : 0;
  }

 private:
  void start() {
    client_ =
        std::make_unique<HeadlessClient>(home_.env(), std::vector<std::string>{}, (home_.home / "stderr.log").string());
  }

  PrivateHome home_;
  std::unique_ptr<HeadlessClient> client_;
};

// A file of events all on one day, each its own UID.
std::string write_file(const std::string& folder, int day) {
  std::string t = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//EN\r\n";
  for (int i = 0; i < kEvents; ++i) {
    t += fmt::format(
        "BEGIN:VEVENT\r\nUID:jour-{}-{}@example.org\r\nSUMMARY:Lot {} numéro {}\r\n"
        "DTSTART:202405{:02}T{:02}{:02}00Z\r\nDTEND:202405{:02}T{:02}{:02}30Z\r\nEND:VEVENT\r\n",
        day, i, day, i, day + 1, i / 60 % 24, i % 60, day + 1, i / 60 % 24, i % 60);
  }
  t += "END:VCALENDAR\r\n";
  const std::string path = fmt::format("{}/jour-{}.ics", folder, day);
  std::ofstream(path, std::ios::binary) << t;
  return path;
}

TEST(CalendarImportKilled, AFileLandsWholeOrNotAtAllAndAnAnsweredOneStays) {
  KilledSession s;
  // Killed at times spread over the import, from before it begins to after it ends.
  const std::vector<int> delays_ms = {0, 10, 30, 60, 120, 250, 500};
  for (std::size_t round = 0; round < delays_ms.size(); ++round) {
    const int day = static_cast<int>(round);
    const std::string file = write_file(s.folder(), day);
    s.client().send("cmd_dayra_import_ical", {{"inputPath", file}});
    std::this_thread::sleep_for(std::chrono::milliseconds(delays_ms[round]));
    s.kill_and_restart();
    const std::size_t found = s.events_on(day);
    EXPECT_TRUE(found == 0 || found == static_cast<std::size_t>(kEvents))
        << found << " events of the file killed after " << delays_ms[round] << " ms";
  }
  // Answered, then killed at once: the whole file is there.
  const int day = static_cast<int>(delays_ms.size());
  auto r = s.client().call("cmd_dayra_import_ical", {{"inputPath", write_file(s.folder(), day)}});
  ASSERT_TRUE(r.ok) << r.raw.substr(0, 300);
  EXPECT_EQ(r.value["count_imported"], kEvents);
  s.kill_and_restart();
  EXPECT_EQ(s.events_on(day), static_cast<std::size_t>(kEvents));
}

}  // namespace
}  // namespace vx::test
