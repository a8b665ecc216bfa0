// The replies written down in tests/cases/, each file's cases sent in order to a headless child of
// its own. A file:
//
//   {"about": "what its cases show",
//    "account": true,                                        (optional: signed in with a new account)
//    "cases": [{"what": "...", "cmd": "cmd_...", "args": {...}, "window": "aide",   (window optional)
//               "err": <the error's JSON form>  or  "ok": <the value>,
//               "as": "created"}, ...]}                      (optional: the reply kept by that name)
//
// A reply is compared as written, member order included. In the arguments and the replies written,
// the string "$created.id" stands for the member id of the reply kept as "created" (members by name,
// array elements by their index, "$created" alone for the whole reply); in a reply, "$any" stands for
// any value of a member that is there (a time of the clock), "$like:<pattern>" for a value whose JSON
// text the pattern matches whole ("$like:[1-9][0-9]*" a positive integer, "$like:\"[0-9a-f]{32}\""
// an id), "$since:created.updated_at" for a whole number not below the one referenced (a later
// time), and "$$…" for the text "$…".

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

using Kept = std::map<std::string, Json, std::less<>>;

// The value `ref` (a name, then members or indices after dots) names among the kept replies.
std::optional<Json> kept_value(const Kept& kept, std::string_view ref) {
  const auto dot = ref.find('.');
  const auto found = kept.find(ref.substr(0, dot));
  if (found == kept.end()) return std::nullopt;
  const Json* at = &found->second;
  std::string_view rest = dot == std::string_view::npos ? std::string_view{} : ref.substr(dot + 1);
  while (!rest.empty()) {
    const auto next = rest.find('.');
    const std::string step(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view{} : rest.substr(next + 1);
    if (at->is_object() && at->contains(step)) {
      at = &(*at)[step];
    } else if (at->is_array() && !step.empty() &&
               std::all_of(step.begin(), step.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) &&
               std::stoul(step) < at->size()) {
      at = &(*at)[std::stoul(step)];
    } else {
      return std::nullopt;
    }
  }
  return *at;
}

// `v` with every reference replaced by what it names; `missing` gets each reference that names
// nothing. "$any" is left for the comparison, "$$…" becomes "$…".
Json resolved(const Json& v, const Kept& kept, std::vector<std::string>& missing) {
  if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (s.size() < 2 || s[0] != '$' || s == "$any" || s.starts_with("$like:")) return v;
    if (s[1] == '$') return s.substr(1);
    if (s.starts_with("$since:")) {
      // Resolved to the number it names, which the comparison reads back.
      auto found = kept_value(kept, std::string_view(s).substr(7));
      if (found && found->is_number_integer()) return "$since:" + std::to_string(found->get<std::int64_t>());
      missing.push_back(s);
      return v;
    }
    if (auto found = kept_value(kept, std::string_view(s).substr(1))) return *found;
    missing.push_back(s);
    return v;
  }
  if (v.is_array()) {
    Json out = Json::array();
    for (const auto& e : v) out.push_back(resolved(e, kept, missing));
    return out;
  }
  if (v.is_object()) {
    Json out = Json::object();
    for (const auto& [k, e] : v.items()) out[k] = resolved(e, kept, missing);
    return out;
  }
  return v;
}

// Whether `got` is the reply written as `want` (resolved): the same members in the same order, the
// same values, "$any" matching any value, "$like:" a value of that text, "$since:" a number from that
// one on.
bool matches(const Json& want, const Json& got) {
  if (want.is_string()) {
    const auto& w = want.get_ref<const std::string&>();
    if (w == "$any") return true;
    if (w.starts_with("$like:")) return std::regex_match(write_json(got), std::regex(w.substr(6)));
    if (w.starts_with("$since:")) return got.is_number_integer() && got.get<std::int64_t>() >= std::stoll(w.substr(7));
  }
  if (want.is_object() != got.is_object() || want.is_array() != got.is_array()) return false;
  if (want.is_object() || want.is_array()) {
    if (want.size() != got.size()) return false;
    if (want.is_array()) {
      for (std::size_t i = 0; i < want.size(); ++i)
        if (!matches(want[i], got[i])) return false;
      return true;
    }
    auto w = want.items().begin();
    auto g = got.items().begin();
    for (; w != want.items().end(); ++w, ++g)
      if (w.key() != g.key() || !matches(w.value(), g.value())) return false;
    return true;
  }
  return write_json(want) == write_json(got);
}

TEST(CaseReplies, ReferencesAndTheAnyValue) {
  const Kept kept{{"created", parse_json(R"({"id":"a1","tags":["x","y"],"at":5})").value()}};
  struct Row {
    const char* what;
    const char* written;  // the reply as written in a case file
    const char* got;      // the reply the core gave
    bool same;
  };
  const std::vector<Row> rows{
      {"a member", R"({"id":"$created.id"})", R"({"id":"a1"})", true},
      {"another value", R"({"id":"$created.id"})", R"({"id":"a2"})", false},
      {"an array's element", R"(["$created.tags.1"])", R"(["y"])", true},
      {"the whole reply", R"("$created")", R"({"id":"a1","tags":["x","y"],"at":5})", true},
      {"any value", R"({"id":"a1","at":"$any"})", R"({"id":"a1","at":99})", true},
      {"any value is still a member", R"({"id":"a1","at":"$any"})", R"({"id":"a1"})", false},
      {"a member more", R"({"id":"a1"})", R"({"id":"a1","at":5})", false},
      {"the members' order", R"({"at":5,"id":"a1"})", R"({"id":"a1","at":5})", false},
      {"a text starting with $", R"({"id":"$$created.id"})", R"({"id":"$created.id"})", true},
      {"a number is not its text", R"({"at":"5"})", R"({"at":5})", false},
      {"an array's length", R"(["x"])", R"(["x","y"])", false},
      {"a value of its pattern", R"({"at":"$like:[1-9][0-9]*"})", R"({"at":5})", true},
      {"a value not of its pattern", R"({"at":"$like:[1-9][0-9]*"})", R"({"at":0})", false},
      {"a pattern matches the whole text", R"({"id":"$like:\"a\""})", R"({"id":"a1"})", false},
      {"a pattern reads the value's JSON text", R"({"id":"$like:\"a[0-9]\""})", R"({"id":"a1"})", true},
      {"a pattern still needs the member", R"({"id":"a1","at":"$like:.*"})", R"({"id":"a1"})", false},
      {"the same time", R"({"at":"$since:created.at"})", R"({"at":5})", true},
      {"a later time", R"({"at":"$since:created.at"})", R"({"at":6})", true},
      {"an earlier time", R"({"at":"$since:created.at"})", R"({"at":4})", false},
      {"a time written as text", R"({"at":"$since:created.at"})", R"({"at":"6"})", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<std::string> missing;
    const Json want = resolved(parse_json(r.written).value(), kept, missing);
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ(matches(want, parse_json(r.got).value()), r.same);
  }
  for (const char* unknown :
       {"$made.id", "$created.name", "$created.tags.2", "$created.tags.x", "$since:made.at", "$since:created.id"}) {
    std::vector<std::string> missing;
    (void)resolved(Json(unknown), kept, missing);
    EXPECT_EQ(missing, std::vector<std::string>{unknown});
  }
}

std::vector<fs::path> case_files() {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(VALTRIX_SOURCE_DIR) / "tests" / "cases"))
    if (e.path().extension() == ".json") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

// One file's cases, in a child of their own; a case that cannot be sent ends its file, not the others.
void run_case_file(const fs::path& file) {
  auto doc = parse_json(read_file(file));
  ASSERT_TRUE(doc && doc->is_object() && (*doc)["cases"].is_array()) << "not a case file";
  EXPECT_TRUE((*doc)["about"].is_string()) << "says nothing of what it shows";
  PrivateHome home;
  HeadlessClient client(home.env(), {}, (home.home / "stderr.log").string());
  if (doc->value("account", false)) {
    auto made = client.call(
        "cmd_auth_create_user",
        Json{{"email", "autrice@example.org"}, {"displayName", "Autrice"}, {"password", "un mot de passe assez long"}});
    ASSERT_TRUE(made.ok) << made.raw;
  }
  Kept kept;
  for (const auto& c : (*doc)["cases"]) {
    SCOPED_TRACE(c.value("what", std::string("?")));
    ASSERT_TRUE(c.contains("cmd") && c.contains("args")) << write_json(c);
    ASSERT_NE(c.contains("ok"), c.contains("err")) << "one of ok and err: " << write_json(c);
    const bool ok = c.contains("ok");
    std::vector<std::string> missing;
    const Json args = resolved(c["args"], kept, missing);
    const Json want = resolved(c[ok ? "ok" : "err"], kept, missing);
    ASSERT_TRUE(missing.empty()) << "names nothing kept before: " << missing.front();
    auto reply = client.call(c["cmd"].get<std::string>(), args, c.value("window", std::string()));
    EXPECT_EQ(reply.ok, ok) << reply.raw;
    EXPECT_TRUE(matches(want, reply.value)) << "written: " << write_json(want) << "\nanswered: " << reply.raw;
    if (c.contains("as")) kept[c["as"].get<std::string>()] = reply.value;
  }
}

TEST(HeadlessCases, EveryWrittenReplyIsAnswered) {
  const auto files = case_files();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    run_case_file(file);
  }
}

}  // namespace
}  // namespace vx::test
