// The event store and the editing commands on an in-process database: validation texts, id forms,
// full replacement, soft delete, exclusions and their transaction.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "calendar_fixture.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"

namespace vx::dayra::test {
namespace {

using EventStore = CalendarTest;

// Each case is a valid input with something broken in it, so the message can be tied to its rule.
// The refused cases all run before any accepted one, which lets a single row count of zero cover
// them all.
TEST_F(EventStore, ValidationRulesInOrderAndNothingWritten) {
  struct Case {
    const char* what;
    EventInput in;
    std::string message;
  };
  // Starts from an input that passes every rule (title Titre, 1000 to 2000) and applies one
  // change, so a case fails for what it names and not for some leftover field.
  auto with = [](auto change) {
    EventInput in = input("Titre", 1000, 2000);
    change(in);
    return in;
  };
  // The title limit counts bytes, not characters: 334 characters of three UTF-8 bytes each make
  // 1002 bytes, over 1000, though the text is far shorter than 1000 characters.
  std::string three_bytes;
  for (int i = 0; i < 334; ++i) three_bytes += "\xe2\x82\xac";  // 334 characters, 1002 bytes
  // A message ending in a colon and a space is only the start of the expected text; the loop below
  // reads that ending to choose how it compares.
  const std::vector<Case> cases = {
      {"blank title", with([](EventInput& in) { in.title = " \t\u3000 "; }), "title must not be empty"},
      {"1001 bytes", with([](EventInput& in) { in.title = std::string(1001, 'a'); }), "title too long (max 1000)"},
      {"1002 bytes in 334 chars", with([&](EventInput& in) { in.title = three_bytes; }), "title too long (max 1000)"},
      {"ends before", with([](EventInput& in) { in.ends_at = 999; }), "ends_at must be >= starts_at"},
      {"color 0", with([](EventInput& in) { in.color_id = 0; }), "color_id must be in 1..=8 (got 0)"},
      {"color 9", with([](EventInput& in) { in.color_id = 9; }), "color_id must be in 1..=8 (got 9)"},
      {"hex short", with([](EventInput& in) { in.color_hex = "#abcde"; }),
       "color_hex must match ^#[0-9a-fA-F]{6}$ (got #abcde)"},
      {"hex no #", with([](EventInput& in) { in.color_hex = "abcdefg"; }),
       "color_hex must match ^#[0-9a-fA-F]{6}$ (got abcdefg)"},
      {"hex g", with([](EventInput& in) { in.color_hex = "#abcdeg"; }),
       "color_hex must match ^#[0-9a-fA-F]{6}$ (got #abcdeg)"},
      {"reminder -1", with([](EventInput& in) { in.reminder_minutes = -1; }), "reminder_minutes must be >= 0"},
      {"empty metadata", with([](EventInput& in) { in.metadata = ""; }), "metadata not valid JSON: "},
      {"exceptions object", with([](EventInput& in) { in.recurrence_exceptions = "{}"; }),
       "recurrence_exceptions must be a JSON array"},
      {"exceptions not JSON", with([](EventInput& in) { in.recurrence_exceptions = "[1,"; }),
       "recurrence_exceptions not valid JSON: "},
      {"exceptions of strings", with([](EventInput& in) { in.recurrence_exceptions = "[\"a\"]"; }),
       "recurrence_exceptions entries must be i64"},
      {"exceptions of fractions", with([](EventInput& in) { in.recurrence_exceptions = "[1, 1.5]"; }),
       "recurrence_exceptions entries must be i64"},
      // The first failing rule wins.
      {"title before times", with([](EventInput& in) {
         // Two rules are broken here, the blank title and an end of 0 before the start of 1000.
         // Only the title's message may come back.
         in.title = "";
         in.ends_at = 0;
       }),
       "title must not be empty"},
      {"times before colour", with([](EventInput& in) {
         // The end of 0 precedes the start of 1000 and colour 0 is below 1, so this case fixes the
         // order of those two rules.
         in.ends_at = 0;
         in.color_id = 0;
       }),
       "ends_at must be >= starts_at"},
  };
  for (const auto& c : cases) {
    auto r = create_event(conn(), c.in);
    // Has to be an ASSERT: the next lines read the error, which a successful result does not hold.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind, StoreError::Kind::InvalidInput) << c.what;
    // For text that is not JSON, a detail follows the fixed part. Only its presence is checked,
    // through the greater length, so its wording may change without failing the test.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(r.error().message.starts_with(c.message)) << c.what << ": " << r.error().message;
      EXPECT_GT(r.error().message.size(), c.message.size()) << c.what;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.what;
    }
  }
  // The count includes soft-deleted rows, so zero means that no refused create left anything
  // behind, not even a row marked as deleted.
  EXPECT_EQ(rows(), 0);

  // Accepted edges.
  const std::vector<EventInput> accepted = {
      with([](EventInput& in) { in.title = std::string(1000, 'a'); }),
      with([](EventInput& in) { in.ends_at = in.starts_at; }),
      with([](EventInput& in) { in.color_id = 8; }),
      with([](EventInput& in) { in.color_hex = "#ABCDEF"; }),
      with([](EventInput& in) { in.reminder_minutes = 0; }),
      with([](EventInput& in) { in.metadata = "42"; }),
      with([](EventInput& in) { in.metadata = "null"; }),
      with([](EventInput& in) { in.recurrence_exceptions = "[-1, 253402300799999]"; }),
  };
  // The title's length is the only label a failing input prints; just the first of these inputs
  // has a title of 1000 bytes.
  for (const auto& in : accepted) EXPECT_TRUE(create_event(conn(), in)) << in.title.size();
  EXPECT_EQ(rows(), static_cast<std::int64_t>(accepted.size()));
}

// A time or a reminder that no export can write is refused when written, by create, update and
// exclusion alike, with the range in the message: stored, it would fail every later export.
TEST_F(EventStore, ValuesNoExportCanWriteAreRefusedWhenWritten) {
  // The message is left open after "got": each case appends the refused value and the closing
  // parenthesis, so the value echoed to the caller is checked too.
  const std::string range =
      "between 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z (epoch ms "
      "-62135596800000..=253402300799999, got ";
  // The upper bound is ten thousand years of 365.25 days in minutes: 10000 * 365.25 * 1440 =
  // 5259600000.
  const std::string reminders = "reminder_minutes must be in 0..=5259600000 (got ";
  struct Case {
    const char* what;
    std::function<void(EventInput&)> change;
    std::string message;  // empty: accepted
  };
  // Out-of-range starts lie below the range and out-of-range ends above it, so the end still
  // follows the start and the rule on their order cannot answer in place of the range rule.
  const std::vector<Case> cases = {
      {"start -2^63", [](EventInput& in) { in.starts_at = INT64_MIN; },
       "starts_at must be " + range + "-9223372036854775808)"},
      {"end 2^63-1", [](EventInput& in) { in.ends_at = INT64_MAX; },
       "ends_at must be " + range + "9223372036854775807)"},
      {"start before year 1", [](EventInput& in) { in.starts_at = kMinEventMs - 1; },
       "starts_at must be " + range + "-62135596800001)"},
      {"end after 9999", [](EventInput& in) { in.ends_at = kMaxEventMs + 1; },
       "ends_at must be " + range + "253402300800000)"},
      {"exception 2^62", [](EventInput& in) { in.recurrence_exceptions = "[1000, 4611686018427387904]"; },
       "recurrence_exceptions entries must be " + range + "4611686018427387904)"},
      {"reminder 2^53", [](EventInput& in) { in.reminder_minutes = std::int64_t{1} << 53; },
       reminders + "9007199254740992)"},
      {"reminder past ten thousand years", [](EventInput& in) { in.reminder_minutes = kMaxReminderMinutes + 1; },
       reminders + "5259600001)"},
      {"first instant", [](EventInput& in) { in.starts_at = kMinEventMs; }, ""},
      {"last instant", [](EventInput& in) { in.ends_at = kMaxEventMs; }, ""},
      {"edge exceptions", [](EventInput& in) { in.recurrence_exceptions = "[-62135596800000, 253402300799999]"; }, ""},
      {"longest reminder", [](EventInput& in) { in.reminder_minutes = kMaxReminderMinutes; }, ""},
  };
  // One series receives every update and then the exclusion at the end, so it must still be a live
  // series by then.
  const Event target = make("Cible", 1000, 2000, "FREQ=DAILY");
  for (const auto& c : cases) {
    EventInput in = input("Titre", 1000, 2000);
    // An update replaces the whole row, so the rule is given again each time. Without it the first
    // accepted update would turn the target into a single event, and the exclusion below would no
    // longer be tried on a series.
    in.recurrence_rule = "FREQ=DAILY";
    c.change(in);
    auto created = create_event(conn(), in);
    auto updated = update_event(conn(), target.id, in);
    if (c.message.empty()) {
      EXPECT_TRUE(created) << c.what << ": " << created.error().message;
      EXPECT_TRUE(updated) << c.what << ": " << updated.error().message;
      continue;
    }
    // Holds create and update to the same kind and the same text, so neither path can skip or
    // reword the check.
    for (const auto* r : {&created, &updated}) {
      ASSERT_FALSE(*r) << c.what;
      EXPECT_EQ(r->error().kind, StoreError::Kind::InvalidInput) << c.what;
      EXPECT_EQ(r->error().message, c.message) << c.what;
    }
  }
  // The value arrives as an argument here, not as part of an input, so the message names that
  // argument instead of a field of the event.
  auto excluded = exclude_occurrence(conn(), target.id, INT64_MAX);
  ASSERT_FALSE(excluded);
  EXPECT_EQ(excluded.error().message, "occurrenceStartsAt must be " + range + "9223372036854775807)");

  // What was accepted exports, the edges of the range included.
  const auto out = user_dir() / "tout.ics";
  auto report = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  // Five is the four creates accepted above plus the target, which every accepted update rewrote
  // in place without adding a row.
  EXPECT_EQ(report["count_exported"], 5) << report.dump();
}

TEST_F(EventStore, CreatedEventComesBackAsStored) {
  // The start is negative, one hour before the epoch, and the end is exactly 0: both are ordinary
  // times, and 0 does not stand for a missing value. The blanks around the title are trimmed
  // before storing.
  EventInput in = input("  Réunion  ", -3'600'000, 0);
  in.color_hex = "#ABCDEF";
  in.recurrence_exceptions = "[1,2]";
  in.metadata = "{\"habit\":true}";
  Event e = make(in);
  EXPECT_EQ(e.title, "Réunion");
  EXPECT_EQ(e.id.size(), 32u);
  EXPECT_EQ(e.created_at, e.updated_at);
  EXPECT_EQ(e.korvan_action_id, std::nullopt);
  EXPECT_EQ(e.color_hex, "#ABCDEF");
  EXPECT_EQ(e.recurrence_exceptions, "[1,2]");
  // Compares the whole event, so whatever create answers must equal what a later read gives, field
  // by field.
  EXPECT_EQ(get_event(conn(), e.id).value(), e);
  // Reads the column straight from the table to show that the row carries the id of the device
  // whose connection wrote it.
  auto dev = conn().query_one("SELECT device_id FROM dayra_events", {}, [](const db::Row& r) { return r.opt_text(0); });
  ASSERT_TRUE(dev && *dev);
  EXPECT_EQ(**dev, conn().device_id_hex().value());
  // recurrence_exceptions travels as a JSON string, not a nested array.
  auto got = ok("cmd_dayra_get_event", {{"id", e.id}});
  EXPECT_EQ(got["recurrence_exceptions"], "[1,2]");
  EXPECT_EQ(got["metadata"], "{\"habit\":true}");
}

// An id may be given as 32 hex digits in either case, hyphenated, in braces or as a URN. Whichever
// form asks, the event answers with the one id it was created with.
TEST_F(EventStore, EveryUuidTextFormNamesTheSameEvent) {
  Event e = make("x", 0, 1);
  auto uuid = uuid_from_hex(e.id).value();
  std::string upper = e.id;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char may hold.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string hyphen = uuid_hyphenated(uuid);
  for (const std::string& id : {e.id, upper, hyphen, "{" + hyphen + "}", "urn:uuid:" + hyphen}) {
    auto got = get_event(conn(), id);
    ASSERT_TRUE(got) << id;
    ASSERT_TRUE(*got) << id;
    EXPECT_EQ((*got)->id, e.id);
  }
  // Refused forms: far too short, the URN prefix in capitals although capital hex digits are
  // accepted, and 31 digits instead of 32.
  for (const std::string& id : {std::string("abc"), std::string("URN:UUID:") + hyphen, e.id.substr(1)}) {
    auto got = get_event(conn(), id);
    ASSERT_FALSE(got) << id;
    // A malformed id is an error that carries the text as sent, while a well-formed id of no event
    // is a success holding nothing. Callers have to handle the two apart.
    EXPECT_EQ(got.error(), StoreError::not_found(id));
  }
  // A well-formed id of no event is none.
  EXPECT_EQ(get_event(conn(), std::string(32, '0')).value(), std::nullopt);
}

TEST_F(EventStore, UpdateReplacesTheWholeRow) {
  EventInput in = input("Série", 0, 3'600'000);
  in.recurrence_rule = "FREQ=DAILY";
  in.recurrence_exceptions = "[86400000]";
  in.all_day = true;
  in.color_id = 3;
  Event e = make(in);
  // The patch is not merged into the row. It gives only a title and the two times, so the rule,
  // the exceptions and the colour come back null and all_day false, although the stored series had
  // them all.
  auto after =
      ok("cmd_dayra_update_event",
         {{"id", e.id}, {"patch", {{"title", " Seule "}, {"starts_at", 5}, {"ends_at", 6}}}, {"scope", "this_only"}});
  EXPECT_EQ(after["title"], "Seule");
  EXPECT_EQ(after["recurrence_rule"], nullptr);
  EXPECT_EQ(after["recurrence_exceptions"], nullptr);
  EXPECT_EQ(after["all_day"], false);
  EXPECT_EQ(after["color_id"], nullptr);
  // The creation time is the one value checked here that survives the replacement.
  EXPECT_EQ(after["created_at"], e.created_at);
  EXPECT_EQ(after["starts_at"], 5);

  // Validation comes before the id; an unknown or deleted event is NotFound with the id as sent.
  const Json bad_patch = {{"title", ""}, {"starts_at", 0}, {"ends_at", 0}};
  // The id is malformed as well, so getting the title's message shows which check runs first.
  EXPECT_EQ(err("cmd_dayra_update_event", {{"id", "abc"}, {"patch", bad_patch}, {"scope", "all"}}),
            store_error("InvalidInput", "title must not be empty"));
  const Json patch = {{"title", "t"}, {"starts_at", 0}, {"ends_at", 0}};
  EXPECT_EQ(err("cmd_dayra_update_event", {{"id", "abc"}, {"patch", patch}, {"scope", "all"}}),
            store_error("NotFound", "abc"));
  ASSERT_TRUE(delete_event(conn(), e.id, EditScope::All));
  // The error must echo this long form and not the stored 32 digits, so the caller can recognise
  // the id it sent.
  const std::string upper = "urn:uuid:" + uuid_hyphenated(uuid_from_hex(e.id).value());
  EXPECT_EQ(err("cmd_dayra_update_event", {{"id", upper}, {"patch", patch}, {"scope", "all"}}),
            store_error("NotFound", upper));
  // An unknown scope is not decodable: the shell's bare-string reply.
  auto r = call("cmd_dayra_update_event", {{"id", e.id}, {"patch", patch}, {"scope", "some"}});
  // Errors of the store are objects with a kind and a message. A plain string tells a client that
  // the arguments never reached the store.
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.value.is_string()) << r.raw;
}

TEST_F(EventStore, DeleteIsASoftDeleteOfTheWholeSeries) {
  Event e = make("Série", 0, 1, "FREQ=DAILY");
  // Of a series, one occurrence or the following ones need the occurrence's start.
  EXPECT_EQ(err("cmd_dayra_delete_event", {{"id", e.id}, {"scope", "this_and_future"}}),
            store_error("InvalidInput", "occurrenceStartsAt is required for this scope"));
  // No occurrence start is given here either, yet the answer is NotFound: the id is resolved
  // before the scope's needs are checked.
  EXPECT_EQ(err("cmd_dayra_delete_event", {{"id", "abc"}, {"scope", "this_only"}}), store_error("NotFound", "abc"));
  // The refused scope must not have deleted anything, so the series is still readable at this
  // point.
  EXPECT_TRUE(get_event(conn(), e.id).value());
  EXPECT_EQ(ok("cmd_dayra_delete_event", {{"id", e.id}, {"scope", "all"}}), nullptr);
  EXPECT_EQ(err("cmd_dayra_delete_event", {{"id", e.id}, {"scope", "all"}}), store_error("NotFound", e.id));
  // Reading a deleted event succeeds with null, whereas deleting it again, just above, is an
  // error.
  EXPECT_EQ(ok("cmd_dayra_get_event", {{"id", e.id}}), nullptr);
  EXPECT_EQ(err("cmd_dayra_get_event", {{"id", "abc"}}), store_error("NotFound", "abc"));
  // The row outlives its deletion; only the reads stop showing it.
  EXPECT_EQ(rows(), 1);
}

TEST_F(EventStore, ExclusionsStaySortedAndRefuseTwice) {
  Event single = make("Seul", 0, 1);
  EXPECT_EQ(err("cmd_dayra_exclude_occurrence", {{"id", single.id}, {"occurrenceStartsAt", 5}}),
            store_error("InvalidInput", "event has no recurrence_rule — use delete_event(All) instead"));
  // A rule made of blanks is still a rule as far as exclusion is concerned: the call is accepted,
  // unlike for the event above, which has none.
  Event blank = make("Blanc", 0, 1, "  ");
  EXPECT_EQ(ok("cmd_dayra_exclude_occurrence", {{"id", blank.id}, {"occurrenceStartsAt", 5}})["recurrence_exceptions"],
            "[5]");

  Event series = make("Série", 0, 1, "FREQ=DAILY");
  // The later start is excluded first, so the expected [10,20] can only come from sorting and not
  // from appending.
  ok("cmd_dayra_exclude_occurrence", {{"id", series.id}, {"occurrenceStartsAt", 20}});
  auto after = ok("cmd_dayra_exclude_occurrence", {{"id", series.id}, {"occurrenceStartsAt", 10}});
  EXPECT_EQ(after["recurrence_exceptions"], "[10,20]");
  EXPECT_EQ(err("cmd_dayra_exclude_occurrence", {{"id", series.id}, {"occurrenceStartsAt", 10}}),
            store_error("InvalidInput", "occurrence 10 already excluded"));
  // A start the rule never produces is stored too.
  EXPECT_EQ(
      ok("cmd_dayra_exclude_occurrence", {{"id", series.id}, {"occurrenceStartsAt", -7}})["recurrence_exceptions"],
      "[-7,10,20]");
  EXPECT_EQ(err("cmd_dayra_exclude_occurrence", {{"id", "abc"}, {"occurrenceStartsAt", 1}}),
            store_error("NotFound", "abc"));

  // A stored list that is not integers (from before the store refused them) is refused when
  // read, and the row stays as it was.
  Event s = make("Chaînes", 0, 1, "FREQ=DAILY");
  // Written with plain SQL because create and update would refuse this list. The id column holds
  // bytes, hence the comparison through lower-case hex.
  exec("UPDATE dayra_events SET recurrence_exceptions = '[\"x\"]' WHERE lower(hex(id)) = :id", {{":id", s.id}});
  EXPECT_EQ(err("cmd_dayra_exclude_occurrence", {{"id", s.id}, {"occurrenceStartsAt", 1}}),
            store_error("InvalidInput", "recurrence_exceptions entries must be i64"));
  EXPECT_EQ(get_event(conn(), s.id).value()->recurrence_exceptions, "[\"x\"]");
}

// Each exclusion reads the stored list, adds its start and writes the list back. If two calls
// could both read the same list, the second write would drop the first one's start, so read and
// write must act as one step.
TEST_F(EventStore, ConcurrentExclusionsAllStay) {
  Event series = make("Série", 0, 1, "FREQ=DAILY");
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element with no lock and the vector
  // never moves under them.
  std::vector<Reply> replies(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value since the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, i] {
      replies[static_cast<std::size_t>(i)] =
          call("cmd_dayra_exclude_occurrence", {{"id", series.id}, {"occurrenceStartsAt", (i + 1) * 1000}});
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : replies) EXPECT_TRUE(r.ok) << r.raw;
  // All eight starts are present and in order, whichever thread finished first.
  EXPECT_EQ(get_event(conn(), series.id).value()->recurrence_exceptions, "[1000,2000,3000,4000,5000,6000,7000,8000]");
}

TEST_F(EventStore, ReplayedCreateAnswersTheFirstEvent) {
  const Json args = {{"input", {{"title", "Une fois"}, {"starts_at", 0}, {"ends_at", 1}}},
                     {"requestId", "req-dayra_1"}};
  auto first = ok("cmd_dayra_create_event", args);
  ASSERT_TRUE(delete_event(conn(), first["id"].get<std::string>(), EditScope::All));
  // The event is deleted by now, yet the replay gives the first answer again: the request id leads
  // back to that reply, and no second event is made.
  EXPECT_EQ(ok("cmd_dayra_create_event", args), first);
  EXPECT_EQ(rows(), 1);

  // A failed create leaves the slot as it was: the retry creates.
  Json failing = {{"input", {{"title", ""}, {"starts_at", 0}, {"ends_at", 1}}}, {"requestId", "req-dayra_2"}};
  EXPECT_EQ(err("cmd_dayra_create_event", failing)["kind"], "InvalidInput");
  // The same request id is kept for the corrected input, so this create succeeds only if the
  // failure did not use the id up.
  failing["input"]["title"] = "ok";
  ok("cmd_dayra_create_event", failing);
  EXPECT_EQ(rows(), 2);

  // Request ids of the wrong shape are ignored: every call creates.
  for (const std::string& id : {std::string(65, 'a'), std::string(), std::string("a.b")}) {
    // One id is too long at 65 characters, one is empty and one contains a dot; the ids honoured
    // above use letters, digits, hyphens and underscores.
    const Json a = {{"input", {{"title", "x"}, {"starts_at", 0}, {"ends_at", 1}}}, {"requestId", id}};
    EXPECT_NE(ok("cmd_dayra_create_event", a)["id"], ok("cmd_dayra_create_event", a)["id"]) << id;
  }
  // Two rows from before, plus two creates for each of the three ignored ids: 2 + 3 * 2 = 8.
  EXPECT_EQ(rows(), 8);

  // Two concurrent creates with one id make one row.
  const Json both = {{"input", {{"title", "Ensemble"}, {"starts_at", 0}, {"ends_at", 1}}}, {"requestId", "together"}};
  Reply a, b;
  std::thread t1([&] { a = call("cmd_dayra_create_event", both); });
  std::thread t2([&] { b = call("cmd_dayra_create_event", both); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok && b.ok) << a.raw << b.raw;
  // Whichever call comes second must answer with the event of the first, not with an error, and
  // the row count goes up by one only.
  EXPECT_EQ(a.value, b.value);
  EXPECT_EQ(rows(), 9);
}

// Nothing is converted to fit: a missing end, a number for a boolean, a fraction for a time and an
// object where metadata must be a string are each refused before the store sees them.
TEST_F(EventStore, UndecodableArgumentsGetTheShellReply) {
  const std::vector<Json> bad = {
      {{"input", {{"title", "x"}, {"starts_at", 0}}}},
      {{"input", {{"title", "x"}, {"starts_at", 0}, {"ends_at", 1}, {"all_day", 1}}}},
      {{"input", {{"title", "x"}, {"starts_at", 0.5}, {"ends_at", 1}}}},
      {{"input", {{"title", "x"}, {"starts_at", 0}, {"ends_at", 1}, {"metadata", Json::object()}}}},
  };
  for (const auto& a : bad) {
    auto r = call("cmd_dayra_create_event", a);
    EXPECT_FALSE(r.ok) << a.dump();
    EXPECT_TRUE(r.value.is_string()) << r.raw;
  }
  // The array form of the input.
  auto e = ok("cmd_dayra_create_event", {{"input", Json::array({"Tableau", nullptr, "Salle", 0, 10})}});
  EXPECT_EQ(e["location"], "Salle");
  // Only the array form made a row, so the four refused inputs wrote nothing.
  EXPECT_EQ(rows(), 1);
}

}  // namespace
}  // namespace vx::dayra::test
