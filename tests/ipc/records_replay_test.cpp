// Created records are kept by the replay cache as JSON and read back on a repeat: the repeat
// must answer exactly the text of the first reply, including when the stored value went
// through text. Also the nested decoders that other modules rely on.

#include <gtest/gtest.h>

#include <string>

#include "app/records.hpp"
#include "auth/records.hpp"
#include "base/json.hpp"
#include "base/records.hpp"
#include "bi/records.hpp"
#include "celva/records.hpp"
#include "dayra/records.hpp"
#include "db/errors.hpp"
#include "filra/records.hpp"
#include "ipc/replay_cache.hpp"
#include "mcp/records.hpp"
#include "mindro/records.hpp"
#include "nuvra/records.hpp"
#include "plan_action/records.hpp"
#include "postel/records.hpp"
#include "scribo/records.hpp"
#include "slidra/records.hpp"

namespace vx {
namespace {

// Checks that values survive the trip through JSON, and that malformed input is refused with an
// exact message. A record is encoded to a reference text, decoded once from the JSON value and
// once from the parsed text, and must encode to that same text both times. The replay test then
// runs one create twice under the same key, and the remaining tests feed literal JSON to the
// nested decoders, in object and in array form. An ASSERT failing inside this helper leaves only
// the helper, so the calling test goes on with its next record.
template <class T>
void expect_stable(const T& x) {
  const std::string first = write_json(encode_json(x));
  // As the cache keeps it (a JSON value) ...
  auto back = decode_json<T>(encode_json(x));
  ASSERT_TRUE(back) << first << ": " << back.error();
  EXPECT_EQ(write_json(encode_json(*back)), first);
  // ... and through text, as a reply that is parsed again.
  auto parsed = parse_json(first);
  ASSERT_TRUE(parsed);
  auto again = decode_json<T>(*parsed);
  ASSERT_TRUE(again) << first << ": " << again.error();
  EXPECT_EQ(write_json(encode_json(*again)), first);
  // Equal texts alone would not reveal a field that the encoder leaves out, since it would be
  // missing from both. Comparing with the original value does.
  EXPECT_TRUE(*again == x) << first;
}

TEST(RecordReplay, CreatedRecordsReadBackToTheSameText) {
  // The accented letter and the newline make the string pass through UTF-8 handling and escaping.
  // Empty optionals and a negative number are covered in the same record.
  expect_stable(Document{"d", "T\u00e9\n", "{}", std::nullopt, 2, std::nullopt, -1, 0, std::nullopt, "{}"});
  expect_stable(Note{"n", "T", "", "x", std::nullopt, "#aaaaaa", 1, 2, std::nullopt, true});
  expect_stable(Action{"a", "t", "p", "T", std::nullopt, ActionStatus::Cancelled, ActionPriority::Low, -5, 1, 1, 2, 3});
  // Twenty values are given, while the array form checked further down counts 25 elements, so the
  // trailing members keep their defaults. The negative number and the quotes inside the JSON text
  // must both come back unchanged.
  expect_stable(Event{"e",
                      "T",
                      "d",
                      std::nullopt,
                      -3600000,
                      0,
                      true,
                      1,
                      "#000000",
                      std::nullopt,
                      "[]",
                      5,
                      "{\"k\":1}",
                      std::nullopt,
                      1,
                      2,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt,
                      std::nullopt});
  expect_stable(Spreadsheet{"s", "N", std::nullopt, 1, 2, 3, "h"});
  expect_stable(Sheet{"h", "s", "F", 0, 1000, 26, 4, std::nullopt, 1, 2});
  expect_stable(SpreadsheetSnapshot{"p", "s", "N", "{\"spreadsheet\":{}}", "l", 9, "manual"});
  // After C++ unescaping the value holds a backslash, a u and four digits, not the control
  // character itself. The round trip must escape that backslash and restore it, never resolve the
  // inner sequence.
  expect_stable(Deck{"k", "N", "{\"a\":\"\\u001f\"}", 1, 2});
  expect_stable(BiDashboard{"b", "N", "{}", 1, 2});
  // 0.1 has no exact binary form, so the number must be written with enough digits to read back as
  // the same double.
  expect_stable(SavedSignature{"g", "Moi", "data:image/png;base64,AA==", 0.1, 3});
  // A whole number in a floating-point field must also keep its text, whichever way it is written.
  expect_stable(SavedSignature{"g", "Moi", "data:image/png;base64,AA==", 1.0, 3});
}

TEST(RecordReplay, StoredValueMustHoldEveryKeyThatCannotBeLeftOut) {
  // Optional values of a result record may be absent as keys, but must stand in the array form.
  auto from_object = decode_json<Spreadsheet>(*parse_json(R"({"id":"s","name":"N","created_at":1,"updated_at":2})"));
  ASSERT_TRUE(from_object) << from_object.error();
  EXPECT_FALSE(from_object->description);
  auto from_array = decode_json<Spreadsheet>(*parse_json(R"(["s","N",null,1,2,null,null])"));
  ASSERT_TRUE(from_array) << from_array.error();
  // Keys left out of the object and nulls standing in the array give equal records.
  EXPECT_EQ(*from_array, *from_object);
  // The two missing elements are the ones that were null just above: an optional value may be null
  // here, but its place may not be dropped.
  EXPECT_EQ(decode_json<Spreadsheet>(*parse_json(R"(["s","N",null,1,2])")).error(),
            "invalid length 5, expected struct Spreadsheet with 7 elements");
  EXPECT_EQ(decode_json<Document>(*parse_json(R"({"id":"d"})")).error(), "missing field `title`");
  EXPECT_EQ(decode_json<Event>(*parse_json("[]")).error(), "invalid length 0, expected struct Event with 25 elements");
}

TEST(RecordReplay, RepeatedCreateAnswersTheFirstRecord) {
  IdempotenceCache cache;
  int creates = 0;
  auto create = [&]() -> std::expected<Document, StoreError> {
    ++creates;
    // The counter goes into the id, so a second run of the lambda would answer "d2" and show up in
    // the text comparison as well as in the count.
    return Document{"d" + std::to_string(creates),
                    "T",
                    "{}",
                    std::nullopt,
                    std::nullopt,
                    std::nullopt,
                    1,
                    1,
                    std::nullopt,
                    std::nullopt};
  };
  auto first = run_idempotent_create<Document, StoreError>(cache, "t1", "cmd_scribo_create_document", "a1", create);
  // Tenant-like first argument, command and last key argument all equal those of the first call,
  // so the stored record answers and the lambda is not run again.
  auto second = run_idempotent_create<Document, StoreError>(cache, "t1", "cmd_scribo_create_document", "a1", create);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(creates, 1);
  EXPECT_EQ(write_json(encode_json(*second)), write_json(encode_json(*first)));
}

// ---- nested decoders of other modules' arguments -------------------------------------------

TEST(NestedDecode, BiSource) {
  auto csv = decode_json<BiSource>(*parse_json(R"({"kind":"csv","name":"t","path":"/a.csv","extra":1})"));
  ASSERT_TRUE(csv) << csv.error();
  EXPECT_EQ(csv->kind, BiSource::Kind::Csv);
  EXPECT_EQ(csv->path, "/a.csv");
  // In array form the variant name comes first and its fields follow in order, here name and then
  // path.
  auto pq = decode_json<BiSource>(*parse_json(R"(["parquet","p","/b.parquet"])"));
  ASSERT_TRUE(pq) << pq.error();
  EXPECT_EQ(pq->kind, BiSource::Kind::Parquet);
  EXPECT_EQ(pq->name, "p");
  auto inl = decode_json<BiSource>(*parse_json(R"(["inline","t",["a","b"],[[1,"x"],[null,true]]])"));
  ASSERT_TRUE(inl) << inl.error();
  // The rows are kept as their text, each cell the JSON value it came as.
  EXPECT_EQ(inl->rows.json, R"([[1,"x"],[null,true]])");

  // Lengths in these messages leave out the variant name: ["csv","t"] counts as 1 and
  // ["csv","t","p","q"] as 3. Too few and too many elements are worded differently, and an empty
  // array is reported as a missing kind, not as a length.
  const struct {
    std::string_view json;
    std::string_view error;
  } bad[] = {
      {R"({"kind":"CSV","name":"t","path":"p"})", "unknown variant `CSV`, expected one of `inline`, `csv`, `parquet`"},
      {R"({"name":"t"})", "missing field `kind`"},
      {R"([])", "missing field `kind`"},
      {R"({"kind":1})", "invalid type: integer `1`, expected variant identifier"},
      {R"({"kind":"inline","name":"t","columns":[]})", "missing field `rows`"},
      {R"(["csv","t"])", "invalid length 1, expected struct variant BiSource::Csv with 2 elements"},
      {R"(["inline","t",[]])", "invalid length 2, expected struct variant BiSource::Inline with 3 elements"},
      {R"(["csv","t","p","q"])", "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"csv","name":"t","path":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"inline","name":"t","columns":["a"],"rows":[1]})", "invalid type: integer `1`, expected a sequence"},
  };
  for (const auto& c : bad) {
    auto r = decode_json<BiSource>(*parse_json(c.json));
    // An input wrongly accepted ends the whole test here, because error() may only be read when
    // there is no value.
    ASSERT_FALSE(r) << c.json;
    EXPECT_EQ(r.error(), c.error) << c.json;
  }
  // The array form also works for a source nested in an object, and a null max_rows reads as no
  // limit given.
  auto q = decode_json<BiQueryInput>(*parse_json(R"({"sources":[["csv","t","p"]],"sql":"select 1","max_rows":null})"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_EQ(q->sources.size(), 1u);
  EXPECT_FALSE(q->max_rows);
}

TEST(NestedDecode, SpreadsheetCellsAndFormats) {
  // Unlike the result records above, this input may stop early: with row and col alone, value
  // stays empty and data_type becomes "text".
  auto c = decode_json<CellInput>(*parse_json(R"([2,3])"));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->data_type, "text");
  EXPECT_FALSE(c->value);
  EXPECT_EQ(decode_json<CellInput>(*parse_json(R"([2])")).error(),
            "invalid length 1, expected struct CellInput with 4 elements");
  EXPECT_EQ(decode_json<CellInput>(*parse_json(R"([1,2,null,"text",5])")).error(),
            "invalid length 5, expected fewer elements in array");
  // The "text" default stands in for an absent key only; an explicit null is refused.
  EXPECT_EQ(decode_json<CellInput>(*parse_json(R"({"row":1,"col":2,"data_type":null})")).error(),
            "invalid type: null, expected a string");
  EXPECT_EQ(decode_json<CellInput>(*parse_json(R"({"row":1,"col":2,"value":5})")).error(),
            "invalid type: integer `5`, expected a string");
  EXPECT_EQ(decode_json<CellRange>(*parse_json(R"({"row_from":0,"row_to":1,"col_from":0})")).error(),
            "missing field `col_to`");
  EXPECT_TRUE(decode_json<CellRange>(*parse_json(R"({"row_from":0,"row_to":1,"col_from":0,"col_to":1,"x":0})")));
  // Formats: all eleven elements stand in the array form.
  EXPECT_EQ(decode_json<CellMetadata>(*parse_json(R"(["h",0,0])")).error(),
            "invalid length 3, expected struct CellMetadata with 11 elements");
  auto m = decode_json<CellMetadata>(*parse_json(R"({"sheet_id":"h","row":0,"col":1,"font_weight":null})"));
  ASSERT_TRUE(m) << m.error();
  EXPECT_FALSE(m->font_weight);
  // Three elements are enough here too, but data_type stays empty instead of defaulting to "text"
  // as in CellInput.
  auto w = decode_json<StructuralCellWrite>(*parse_json(R"(["h",1,2])"));
  ASSERT_TRUE(w) << w.error();
  EXPECT_FALSE(w->data_type);
}

TEST(NestedDecode, TasksChatAndFilters) {
  // A null filter gives the default filter, and a sort without data may be written as an object
  // whose single key is the variant name with a null value.
  auto r = decode_json<ListActionsRequest>(*parse_json(R"({"filter":null,"sort":{"due_date_asc":null},"limit":50})"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->filter, ListActionsFilter{});
  EXPECT_EQ(r->sort, ActionSort::DueDateAsc);
  EXPECT_EQ(decode_json<ListActionsRequest>(*parse_json(R"({"sort":"priority"})")).error(),
            "unknown variant `priority`, expected one of `priority_desc`, `due_date_asc`, `created_at_desc`, "
            "`updated_at_desc`");
  EXPECT_EQ(decode_json<ListActionsRequest>(*parse_json(R"({"limit":-1})")).error(),
            "invalid value: integer `-1`, expected u32");

  auto f = decode_json<ListActionsFilter>(*parse_json(R"({"status":["todo",{"done":null}],"parent_id":null})"));
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->status, (std::vector<ActionStatus>{ActionStatus::Todo, ActionStatus::Done}));
  EXPECT_TRUE(f->parent_id.is_clear());  // root actions only
  // parent_id has three states: null asks for root actions, as above, while a missing key sets no
  // condition. For tags, null simply means none given.
  auto g = decode_json<ListActionsFilter>(*parse_json(R"({"tags":null})"));
  ASSERT_TRUE(g);
  EXPECT_TRUE(g->parent_id.is_absent());
  EXPECT_FALSE(g->tags);

  auto chat = decode_json<MindroChatInput>(
      *parse_json(R"({"messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}],"task_type":"chat"})"));
  ASSERT_TRUE(chat) << chat.error();
  EXPECT_FALSE(chat->tools);
  EXPECT_EQ(chat->messages[0].content[0]["text"], "hi");
  // The message itself may be an array of role and content, so the error concerns the content,
  // which must be a sequence and not a bare string.
  EXPECT_EQ(decode_json<MindroChatInput>(*parse_json(R"({"messages":[["user","hi"]],"task_type":"c"})")).error(),
            "invalid type: string \"hi\", expected a sequence");
  auto tool = decode_json<ToolDef>(*parse_json(R"(["t","d",{"type":"object"}])"));
  ASSERT_TRUE(tool) << tool.error();
  EXPECT_TRUE(tool->input_schema.is_object());

  auto sig = decode_json<SignatureInput>(*parse_json(R"({"name":"n","dataUrl":"data:","ratio":2})"));
  ASSERT_TRUE(sig) << sig.error();
  // The integer 2 is accepted for a floating-point field.
  EXPECT_EQ(sig->ratio, 2.0);
  // The snake_case spelling does not count as the key, so the field is reported missing even
  // though a value was sent.
  EXPECT_EQ(decode_json<SignatureInput>(*parse_json(R"({"name":"n","data_url":"x","ratio":1})")).error(),
            "missing field `dataUrl`");
  EXPECT_EQ(decode_json<MindroSettingsInput>(*parse_json(R"({"level":"N3"})")).error(),
            "unknown variant `N3`, expected one of `N0`, `N1`, `N2`");
  auto ov = decode_json<OverlaySettingsInput>(*parse_json(R"(["d"])"));
  ASSERT_TRUE(ov) << ov.error();
  EXPECT_FALSE(ov->master_id);
}

TEST(NestedDecode, UserIdForms) {
  Uuid16 id{};
  // The bytes run from 0xf0 to 0xff, so each one is distinct and a swapped or skipped byte would
  // change the text.
  for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(0xf0 + i);
  EXPECT_EQ(uuid16_hyphenated(id), "f0f1f2f3-f4f5-f6f7-f8f9-fafbfcfdfeff");
  // Upper case is accepted on reading, although the line above writes lower case.
  EXPECT_EQ(parse_uuid16("F0F1F2F3-F4F5-F6F7-F8F9-FAFBFCFDFEFF"), id);
  EXPECT_EQ(parse_uuid16("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"), id);
  // This has the right 36 characters and 32 digits, but the last hyphen stands at the end:
  // positions matter, not just the length.
  EXPECT_FALSE(parse_uuid16("f0f1f2f3-f4f5-f6f7-f8f9fafbfcfdfeff-"));
  EXPECT_FALSE(parse_uuid16("g0f1f2f3f4f5f6f7f8f9fafbfcfdfeff"));
  EXPECT_FALSE(parse_uuid16(""));
}

}  // namespace
}  // namespace vx
