// The table-driven record codec against a hand-written conversion of the same record, measured
// in the same run: Event (sixteen fields, mostly optional) both ways, and ActionInput (an
// argument with enumerations) decoded. The target is a ratio of at most 2.

#include <string>

#include "base/json.hpp"
#include "dayra/records.hpp"
#include "plan_action/records.hpp"
#include "support/ratio_main.hpp"

namespace {

using vx::Json;

// The sixteen values are positional and must follow the field order of Event; two neighbours of
// the same type, such as the start and end times, could be swapped and still compile. Three
// optionals are left empty (location, metadata, korvan_action_id), so both codecs meet filled and
// empty fields, and the line break in the description makes the writer escape a character.
vx::Event sample_event() {
  return vx::Event{"0190a1b2c3d4e5f60718293a4b5c6d7e",
                   "Réunion d'équipe",
                   "Ordre du jour\nPoint 1",
                   std::nullopt,
                   1718000000000,
                   1718003600000,
                   false,
                   3,
                   "#a0b1c2",
                   "FREQ=WEEKLY;BYDAY=MO",
                   "[1718604800000]",
                   15,
                   std::nullopt,
                   std::nullopt,
                   1717000000000,
                   1717000000001};
}

// ---- hand-written baseline -----------------------------------------------------------------

template <class T>
Json opt_json(const std::optional<T>& v) {
  // Both branches are spelled as Json so that the conditional has one type; an empty optional
  // becomes an explicit null, not a missing key.
  return v ? Json(*v) : Json(nullptr);
}

// Writes all sixteen keys whatever the event holds, so the sample yields "location": null rather
// than no location. Both Event decode benchmarks take this output as their input, so a key changed
// here must change in hand_decode too.
Json hand_encode(const vx::Event& e) {
  Json j = Json::object();
  j["id"] = e.id;
  j["title"] = e.title;
  j["description"] = opt_json(e.description);
  j["location"] = opt_json(e.location);
  j["starts_at"] = e.starts_at;
  j["ends_at"] = e.ends_at;
  j["all_day"] = e.all_day;
  j["color_id"] = opt_json(e.color_id);
  j["color_hex"] = opt_json(e.color_hex);
  j["recurrence_rule"] = opt_json(e.recurrence_rule);
  j["recurrence_exceptions"] = opt_json(e.recurrence_exceptions);
  j["reminder_minutes"] = opt_json(e.reminder_minutes);
  j["metadata"] = opt_json(e.metadata);
  j["korvan_action_id"] = opt_json(e.korvan_action_id);
  j["created_at"] = e.created_at;
  j["updated_at"] = e.updated_at;
  return j;
}

// Uses a single find for both tests: a missing key and a null give the same empty result, which
// undoes what opt_json wrote. A value of the wrong type is not treated as empty; get throws.
template <class T>
std::optional<T> opt_get(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  return it->get<T>();
}

// The shortest honest hand conversion: typed reads by key, no error texts.
vx::Event hand_decode(const Json& j) {
  vx::Event e;
  // Required fields go through at(), which throws when the key is absent; optional ones go through
  // opt_get, which accepts that.
  e.id = j.at("id").get<std::string>();
  e.title = j.at("title").get<std::string>();
  e.description = opt_get<std::string>(j, "description");
  e.location = opt_get<std::string>(j, "location");
  e.starts_at = j.at("starts_at").get<std::int64_t>();
  e.ends_at = j.at("ends_at").get<std::int64_t>();
  e.all_day = j.at("all_day").get<bool>();
  e.color_id = opt_get<std::int64_t>(j, "color_id");
  e.color_hex = opt_get<std::string>(j, "color_hex");
  e.recurrence_rule = opt_get<std::string>(j, "recurrence_rule");
  e.recurrence_exceptions = opt_get<std::string>(j, "recurrence_exceptions");
  e.reminder_minutes = opt_get<std::int64_t>(j, "reminder_minutes");
  e.metadata = opt_get<std::string>(j, "metadata");
  e.korvan_action_id = opt_get<std::string>(j, "korvan_action_id");
  e.created_at = j.at("created_at").get<std::int64_t>();
  e.updated_at = j.at("updated_at").get<std::int64_t>();
  return e;
}

// ---- benchmarks ----------------------------------------------------------------------------

void BM_EventEncodeHand(benchmark::State& state) {
  const auto e = sample_event();
  for (auto _ : state) {
    // The text writing is timed here and in the table version, so the ratio compares whole
    // encodes, not conversions alone. If writing took 3 units and the conversions 1 and 3, the
    // ratio would be 6 / 4 = 1.5, not 3.
    std::string out = vx::write_json(hand_encode(e));
    benchmark::DoNotOptimize(out);
  }
}

void BM_EventEncodeTable(benchmark::State& state) {
  const auto e = sample_event();
  for (auto _ : state) {
    std::string out = vx::write_json(vx::encode_json(e));
    benchmark::DoNotOptimize(out);
  }
}

void BM_EventDecodeHand(benchmark::State& state) {
  // The value is built once, before the loop, so neither building it nor parsing text counts in
  // the decode times.
  const Json j = hand_encode(sample_event());
  for (auto _ : state) {
    auto e = hand_decode(j);
    benchmark::DoNotOptimize(e);
  }
}

void BM_EventDecodeTable(benchmark::State& state) {
  // Starts from the hand-encoded value, not from encode_json, so that both decoders read identical
  // input.
  const Json j = hand_encode(sample_event());
  for (auto _ : state) {
    auto e = vx::decode_json<vx::Event>(j);
    benchmark::DoNotOptimize(e);
  }
}

vx::ActionInput sample_input() {
  // Every field is filled, so a decode goes through each conversion, both enumeration lookups
  // included.
  return {"Relire le chapitre 3",   "avant lundi", "p1", vx::ActionStatus::Waiting,
          vx::ActionPriority::High, 1718000000000, 1};
}

Json hand_encode_input(const vx::ActionInput& a) {
  Json j = Json::object();
  j["title"] = a.title;
  j["description"] = opt_json(a.description);
  j["parent_id"] = opt_json(a.parent_id);
  // Status and priority are dereferenced without a test, so the input must have both set, as
  // sample_input does; the other optionals may be empty.
  j["status"] = std::string(vx::to_text(*a.status));
  j["priority"] = std::string(vx::to_text(*a.priority));
  j["due_date"] = opt_json(a.due_date);
  j["depth"] = opt_json(a.depth);
  return j;
}

// Hand decoding of an argument with enumerations: look the text up in the same table.
vx::ActionInput hand_decode_input(const Json& j) {
  vx::ActionInput a;
  a.title = j.at("title").get<std::string>();
  a.description = opt_get<std::string>(j, "description");
  a.parent_id = opt_get<std::string>(j, "parent_id");
  // A missing or null text skips the lookup and leaves the field as it was constructed.
  if (auto s = opt_get<std::string>(j, "status")) a.status = vx::enum_from_text<vx::ActionStatus>(*s);
  if (auto p = opt_get<std::string>(j, "priority")) a.priority = vx::enum_from_text<vx::ActionPriority>(*p);
  // The due date needs 64 bits: the sample's 1718000000000 is far above the 32-bit maximum of
  // 2147483647. The depth below is read as 32 bits.
  a.due_date = opt_get<std::int64_t>(j, "due_date");
  a.depth = opt_get<std::int32_t>(j, "depth");
  return a;
}

void BM_ActionInputDecodeHand(benchmark::State& state) {
  const Json j = hand_encode_input(sample_input());
  for (auto _ : state) {
    auto a = hand_decode_input(j);
    benchmark::DoNotOptimize(a);
  }
}

void BM_ActionInputDecodeTable(benchmark::State& state) {
  const Json j = hand_encode_input(sample_input());
  for (auto _ : state) {
    auto a = vx::decode_json<vx::ActionInput>(j);
    benchmark::DoNotOptimize(a);
  }
}

}  // namespace

BENCHMARK(BM_EventEncodeHand);
BENCHMARK(BM_EventEncodeTable);
BENCHMARK(BM_EventDecodeHand);
BENCHMARK(BM_EventDecodeTable);
BENCHMARK(BM_ActionInputDecodeHand);
BENCHMARK(BM_ActionInputDecodeTable);

// In each pair the measured benchmark comes first and its baseline second; the names must match
// the registered functions.
VX_BENCH_RATIO_MAIN({{"BM_EventEncodeTable", "BM_EventEncodeHand"},
                     {"BM_EventDecodeTable", "BM_EventDecodeHand"},
                     {"BM_ActionInputDecodeTable", "BM_ActionInputDecodeHand"}})
