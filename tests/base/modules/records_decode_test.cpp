// Argument decoding rules shared by every record: object and array forms, presence, integer
// widths, enumerations and clearable patch fields, with the exact texts the interface sees.

#include <gtest/gtest.h>

#include <string>

#include "app/records.hpp"
#include "auth/records.hpp"
#include "base/json.hpp"
#include "base/records.hpp"
#include "bi/records.hpp"
#include "celva/records.hpp"
#include "dayra/records.hpp"
#include "filra/records.hpp"
#include "mcp/records.hpp"
#include "mindro/records.hpp"
#include "nuvra/records.hpp"
#include "plan_action/records.hpp"
#include "postel/records.hpp"
#include "scribo/records.hpp"
#include "slidra/records.hpp"

namespace vx {
namespace {

// EXPECT is used because ASSERT needs a function returning void. A text that does not parse is
// recorded as a failure and read as null, so the calling test goes on without touching a missing
// value.
Json J(std::string_view text) {
  auto j = parse_json(text);
  EXPECT_TRUE(j.has_value()) << text;
  return j ? *j : Json();
}

// Decodes a text that must be refused and gives the error. If it decodes after all, the caller
// gets "<decoded>", so the comparison fails with a readable text and error() is not read on a
// success.
template <class T>
std::string error_of(std::string_view text) {
  auto r = decode_json<T>(J(text));
  EXPECT_FALSE(r.has_value()) << text;
  return r ? std::string("<decoded>") : r.error();
}

struct ErrorCase {
  std::string_view json;
  std::string_view error;
};

// ---- record shape --------------------------------------------------------------------------

TEST(RecordDecode, ObjectByKeyUnknownKeysIgnored) {
  // `title` comes after an unknown key and is still found: the object form goes by name. The
  // fields left out take an empty text and no value.
  auto n = decode_json<NoteInput>(J(R"({"extra":[1,2],"title":"A"})"));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(n->title, "A");
  EXPECT_EQ(n->content_md, "");
  EXPECT_FALSE(n->content_text);

  // The value of an unknown key is never looked at, even when it would not decode.
  auto d = decode_json<DocumentInput>(J(R"({"content_json":"{}","title":"T","content_text":"x","zz":{"a":null}})"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, (DocumentInput{"T", "{}", "x"}));
}

TEST(RecordDecode, ArrayFormInFieldOrder) {
  // The array form goes by position. One element fills `title`; the two fields after it have
  // defaults and may be left off the end.
  auto n = decode_json<NoteInput>(J(R"(["A"])"));
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, (NoteInput{"A", "", std::nullopt}));

  auto d = decode_json<DocumentInput>(J(R"(["T","{}"])"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, (DocumentInput{"T", "{}", std::nullopt}));

  auto b = decode_json<BridgeInput>(J(R"(["n","scribo_document","d1",null])"));
  // A null element stands for an optional field without a value, just as a missing one would.
  ASSERT_TRUE(b) << b.error();
  EXPECT_FALSE(b->label);
}

TEST(RecordDecode, ShapeErrors) {
  // In "invalid length" for a short array the number is the index of the first required field
  // without an element: 0 for [], 1 for ["T"]. For a long array it is the whole length, 4 where
  // three are taken. A scalar or null is refused as a whole, before any field is looked at.
  const ErrorCase cases[] = {
      {R"([])", "invalid length 0, expected struct DocumentInput with 3 elements"},
      {R"(["T"])", "invalid length 1, expected struct DocumentInput with 3 elements"},
      {R"(["T","{}",null,1])", "invalid length 4, expected fewer elements in array"},
      {R"({"title":"T"})", "missing field `content_json`"},
      {R"({})", "missing field `title`"},
      {R"("T")", "invalid type: string \"T\", expected struct DocumentInput"},
      {R"(5)", "invalid type: integer `5`, expected struct DocumentInput"},
      {R"(null)", "invalid type: null, expected struct DocumentInput"},
      {R"({"title":5,"content_json":"{}"})", "invalid type: integer `5`, expected a string"},
      {R"({"title":null,"content_json":"{}"})", "invalid type: null, expected a string"},
      // The first failing member, in the object's order, wins over a missing field.
      {R"({"content_text":1})", "invalid type: integer `1`, expected a string"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<DocumentInput>(c.json), c.error) << c.json;
  // The upper limit holds as well for a record whose fields mostly have defaults.
  EXPECT_EQ(error_of<NoteInput>(R"(["A","",null,4])"), "invalid length 4, expected fewer elements in array");
}

TEST(RecordDecode, ShortArraysSkipDefaultedFieldsAndStopAtTheNextRequiredOne) {
  // Optional fields before the missing required one take their defaults; the position is the
  // required field's own.
  EXPECT_EQ(error_of<NamedRangeInput>(R"(["s1"])"),
            "invalid length 2, expected struct NamedRangeInput with 5 elements");
  // An empty array reports 1 rather than 0: the first field is optional and skipped, and the
  // second is the first required one. In the same way ["s1"] above reports 2, because `sheet_id`
  // at index 1 is optional.
  EXPECT_EQ(error_of<MindroChatInput>(R"([])"), "invalid length 1, expected struct MindroChatInput with 5 elements");
  // Optional fields that must stand as elements.
  EXPECT_EQ(error_of<ProjectMetadata>(R"(["a1"])"),
            "invalid length 1, expected struct ProjectMetadata with 5 elements");
  // The same record in object form may leave these fields out. Only the array form insists on an
  // element for each, so a field's rule for absence depends on the form.
  auto pm = decode_json<ProjectMetadata>(J(R"({"action_id":"a1"})"));
  ASSERT_TRUE(pm) << pm.error();
  EXPECT_EQ(pm->action_id, "a1");
  EXPECT_FALSE(pm->owner_user_id);
  EXPECT_EQ(error_of<ActionSource>(R"(["a","t","s","l","d"])"),
            "invalid length 5, expected struct ActionSource with 8 elements");
  // Null holds the place of the optional `sheet_id`, so "n" and "A1:B2" land on their own fields;
  // the fifth field is left off and takes its default.
  auto nr = decode_json<NamedRangeInput>(J(R"(["s1",null,"n","A1:B2"])"));
  ASSERT_TRUE(nr) << nr.error();
  EXPECT_FALSE(nr->sheet_id);
  EXPECT_EQ(nr->range_ref, "A1:B2");
}

TEST(RecordDecode, Defaults) {
  auto f = decode_json<EntityFactInput>(J(R"({"entity_id":"e","fact_kind":"presence"})"));
  // `origin` falls back to Manual and `is_transition` to false when their keys are absent. Further
  // down, null for the same two keys is refused, so absent and null are not interchangeable here.
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->origin, FactOrigin::Manual);
  EXPECT_FALSE(f->is_transition);
  EXPECT_EQ(f->fact_kind, FactKind::Presence);

  // Times are signed: a start before zero is kept as it is, and zero is an ordinary value, not a
  // sign of absence. A missing `ends_at` is an error, not a zero.
  auto e = decode_json<EventInput>(J(R"({"title":"x","starts_at":-3600000,"ends_at":0})"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_FALSE(e->all_day);
  EXPECT_EQ(e->starts_at, -3600000);
  EXPECT_EQ(error_of<EventInput>(R"({"title":"x","starts_at":0})"), "missing field `ends_at`");

  auto s =
      decode_json<StructuralChangeInput>(J(R"({"sheet_id":"s","axis":"row","mode":"insert","index":0,"count":2})"));
  // Absent lists come out empty, so callers can loop over them without first asking whether they
  // are there.
  ASSERT_TRUE(s) << s.error();
  EXPECT_TRUE(s->cell_writes.empty());
  EXPECT_TRUE(s->metadata_writes.empty());

  auto q = decode_json<BiQueryInput>(J(R"({"sql":"select 1"})"));
  ASSERT_TRUE(q) << q.error();
  EXPECT_TRUE(q->sources.empty());
  EXPECT_FALSE(q->max_rows);

  // A defaulted plain value still refuses null: it is not an optional value.
  EXPECT_EQ(error_of<EntityFactInput>(R"({"entity_id":"e","fact_kind":"order","is_transition":null})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(error_of<EntityFactInput>(R"({"entity_id":"e","fact_kind":"order","origin":null})"),
            "invalid type: null, expected string or map");
}

// ---- integers ------------------------------------------------------------------------------

TEST(RecordDecode, IntegerWidths) {
  // An unfinished object with every field except imapPort; with_port adds that one and the closing
  // brace. Since the other fields are valid, an error can come only from the port.
  const char* base = R"({"email":"a@b.c","displayName":"A","imapHost":"h","smtpHost":"h","smtpPort":25,"useTls":true,)";
  auto with_port = [&](std::string_view port) { return std::string(base) + "\"imapPort\":" + std::string(port) + "}"; };
  // Out of range and wrong type are different errors. 70000 is over 65535 and -1 is below 0, so
  // both are an invalid value; 993.0 is refused for its type although it is whole. 1e3 is quoted
  // as 1000.0, because the message is made from the parsed number and not from the source text.
  const ErrorCase cases[] = {
      {"70000", "invalid value: integer `70000`, expected u16"},
      {"-1", "invalid value: integer `-1`, expected u16"},
      {"993.0", "invalid type: floating point `993.0`, expected u16"},
      {"1e3", "invalid type: floating point `1000.0`, expected u16"},
      {"\"993\"", "invalid type: string \"993\", expected u16"},
  };
  for (const auto& c : cases) {
    // In this table `json` holds the port alone, so the whole object is built first. It is kept in
    // a named string because error_of takes only a view.
    auto text = with_port(c.json);
    EXPECT_EQ(error_of<PostelAccountInput>(text), c.error) << c.json;
  }
  auto ok = decode_json<PostelAccountInput>(J(with_port("65535")));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->imap_port, 65535);

  // 2147483648 is 2^31, one more than an i32 holds.
  EXPECT_EQ(error_of<ActionInput>(R"({"title":"t","depth":2147483648})"),
            "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(error_of<BiQueryInput>(R"({"sql":"s","max_rows":-5})"), "invalid value: integer `-5`, expected u32");
  // 9223372036854775808 is 2^63: it parses as an unsigned number but is one past the largest i64,
  // and must be refused instead of wrapping to a negative order.
  EXPECT_EQ(error_of<NarrativeTimeInput>(R"({"document_id":"d","label":"l","story_order":9223372036854775808})"),
            "invalid value: integer `9223372036854775808`, expected i64");
  // The lower end, -2^63, is still accepted.
  auto nt = decode_json<NarrativeTimeInput>(J(R"({"document_id":"d","label":"l","story_order":-9223372036854775808})"));
  ASSERT_TRUE(nt) << nt.error();
  EXPECT_EQ(nt->story_order, INT64_MIN);
}

// ---- enumerations --------------------------------------------------------------------------

TEST(EnumDecode, FormsAndErrors) {
  // An enumeration is written as its text or as an object whose single key is that text and whose
  // value is null.
  EXPECT_EQ(decode_json<SortDir>(J(R"("asc")")).value(), SortDir::Asc);
  EXPECT_EQ(decode_json<SortDir>(J(R"({"desc":null})")).value(), SortDir::Desc);
  // Texts are matched by exact case. An object with no key and one with two give the same message,
  // as neither has a single key; a single known key with a value other than null is refused for
  // the value.
  const ErrorCase cases[] = {
      {R"("ASC")", "unknown variant `ASC`, expected `asc` or `desc`"},
      {R"({"up":null})", "unknown variant `up`, expected `asc` or `desc`"},
      {R"({"asc":1})", "invalid type: integer `1`, expected unit"},
      {R"({"asc":null,"desc":null})", "invalid value: map, expected map with a single key"},
      {R"({})", "invalid value: map, expected map with a single key"},
      {R"(1)", "invalid type: integer `1`, expected string or map"},
      {R"(true)", "invalid type: boolean `true`, expected string or map"},
      {R"(["asc"])", "invalid type: sequence, expected string or map"},
      {R"(null)", "invalid type: null, expected string or map"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of<SortDir>(c.json), c.error) << c.json;
  // From three choices on, the message says "one of" and lists them with commas; with two it joins
  // them with "or".
  EXPECT_EQ(error_of<EditScope>(R"("some")"),
            "unknown variant `some`, expected one of `this_only`, `this_and_future`, `all`");
}

// Needs the enumerators to be numbered from 0 in the order of their texts, because index i is
// compared with the enumerator's value. The loop runs over the texts, so an enumerator without a
// text goes unnoticed. A failed ASSERT leaves only this call, and the caller carries on with the
// next enumeration.
template <class E>
void expect_round_trip_of_every_text() {
  for (std::size_t i = 0; i < EnumTexts<E>::texts.size(); ++i) {
    auto text = EnumTexts<E>::texts[i];
    // Built straight as a string value, so neither the parser nor its escapes take part.
    auto e = decode_json<E>(Json(std::string(text)));
    ASSERT_TRUE(e) << text;
    EXPECT_EQ(static_cast<std::size_t>(*e), i);
    EXPECT_EQ(write_json(encode_json(*e)), "\"" + std::string(text) + "\"");
  }
}

// The list is kept by hand: a new enumeration is covered once it has a line here.
TEST(EnumDecode, EveryTextOfEveryEnumerationRoundTrips) {
  expect_round_trip_of_every_text<EntityType>();
  expect_round_trip_of_every_text<FactKind>();
  expect_round_trip_of_every_text<FactOrigin>();
  expect_round_trip_of_every_text<ContradictionKind>();
  expect_round_trip_of_every_text<DocumentProfile>();
  expect_round_trip_of_every_text<TaskKind>();
  expect_round_trip_of_every_text<AiLevel>();
  expect_round_trip_of_every_text<StructuralAxis>();
  expect_round_trip_of_every_text<StructuralMode>();
  expect_round_trip_of_every_text<EditScope>();
  expect_round_trip_of_every_text<FileCategory>();
  expect_round_trip_of_every_text<FlatViewSortBy>();
  expect_round_trip_of_every_text<SortDir>();
  expect_round_trip_of_every_text<ActionStatus>();
  expect_round_trip_of_every_text<ActionPriority>();
  expect_round_trip_of_every_text<ActionSort>();
  expect_round_trip_of_every_text<EntryKind>();
  expect_round_trip_of_every_text<NeighborDirection>();
}

// The round trip reads and writes through the same table, so a changed spelling would pass it.
// These fixed samples catch that, along with the case of `N0`, which differs from the lower case
// used by the other texts here.
TEST(EnumDecode, TextTables) {
  EXPECT_EQ(to_text(ActionStatus::InProgress), "in_progress");
  EXPECT_EQ(to_text(ActionSort::UpdatedAtDesc), "updated_at_desc");
  EXPECT_EQ(to_text(AiLevel::N2), "N2");
  EXPECT_EQ(to_text(FileCategory::Others), "others");
  EXPECT_EQ(to_text(StructuralAxis::Col), "col");
  EXPECT_EQ(error_of<AiLevel>(R"("n0")"), "unknown variant `n0`, expected one of `N0`, `N1`, `N2`");
}

// ---- patches -------------------------------------------------------------------------------

TEST(PatchDecode, ClearableAbsentNullAndValue) {
  // A clearable field has three states: absent leaves the stored value alone, clear removes it and
  // set replaces it. `color_id` is null in the text and so clear, while `color_hex` is not named
  // and so absent; mixing up the two would erase data or ignore a request to erase it.
  auto p = decode_json<NotePatch>(J(R"({"color_id":null})"));
  ASSERT_TRUE(p) << p.error();
  EXPECT_TRUE(p->color_id.is_clear());
  EXPECT_TRUE(p->color_hex.is_absent());
  EXPECT_TRUE(p->content_text.is_absent());
  EXPECT_FALSE(p->title);

  auto empty = decode_json<NotePatch>(J("{}"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, NotePatch{});
  // `title` cannot be cleared, so null counts as not given and the patch equals an empty one.
  auto title_null = decode_json<NotePatch>(J(R"({"title":null})"));
  ASSERT_TRUE(title_null);
  EXPECT_EQ(*title_null, NotePatch{});

  auto set = decode_json<NotePatch>(J(R"({"color_id":3,"color_hex":"#AbCdEf"})"));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->color_id, Patch<std::int64_t>::set(3));
  // stored() gives the new value as an optional, with the letter case of the colour untouched.
  EXPECT_EQ(set->color_hex.stored(), std::optional<std::string>("#AbCdEf"));

  // Null means different things side by side: it clears `due_date` but leaves `status` unchanged.
  auto a = decode_json<ActionPatch>(J(R"({"due_date":null,"status":null})"));
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->due_date.is_clear());
  EXPECT_FALSE(a->status);

  // Array form: trailing elements left out are absent, a null element clears.
  auto arr = decode_json<NotePatch>(J(R"([null,"md",null])"));
  ASSERT_TRUE(arr) << arr.error();
  EXPECT_FALSE(arr->title);
  EXPECT_EQ(arr->content_md, std::optional<std::string>("md"));
  EXPECT_TRUE(arr->content_text.is_clear());
  EXPECT_TRUE(arr->color_id.is_absent());
  EXPECT_TRUE(decode_json<NotePatch>(J("[]")).has_value());
  // The length is checked even when every element is null; five elements are the most this patch
  // takes.
  EXPECT_EQ(error_of<NotePatch>(R"([null,null,null,null,null,null])"),
            "invalid length 6, expected fewer elements in array");

  // Neither a fraction nor digits inside a string are converted; both are refused by type.
  EXPECT_EQ(error_of<NotePatch>(R"({"color_id":1.5})"), "invalid type: floating point `1.5`, expected i64");
  EXPECT_EQ(error_of<NotePatch>(R"({"color_id":"1"})"), "invalid type: string \"1\", expected i64");
}

// For each patch, null is given to clearable fields and, in most cases, to a field that cannot be
// cleared. A field moved from one sort to the other shows up here, since null would start or stop
// erasing the stored value.
TEST(PatchDecode, EveryClearableFieldOfEveryPatch) {
  auto d = decode_json<DocumentPatch>(
      J(R"({"content_text":null,"color_id":null,"color_hex":null,"page_properties":null,"title":null})"));
  ASSERT_TRUE(d) << d.error();
  EXPECT_TRUE(d->content_text.is_clear() && d->color_id.is_clear() && d->color_hex.is_clear() &&
              d->page_properties.is_clear());
  EXPECT_FALSE(d->title);

  auto e = decode_json<EntityPatch>(J(R"({"document_id":null,"name":null})"));
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->document_id.is_clear());
  EXPECT_TRUE(e->description.is_absent());
  EXPECT_FALSE(e->name);

  auto f = decode_json<EntityFactPatch>(J(R"({"is_transition":null,"source_mention_id":null,"value_text":"v"})"));
  // `is_transition` is a plain optional, so null leaves it unset, while the null for
  // `source_mention_id` is a request to clear it.
  ASSERT_TRUE(f) << f.error();
  EXPECT_FALSE(f->is_transition);
  EXPECT_TRUE(f->source_mention_id.is_clear());
  EXPECT_EQ(f->value_text, Patch<std::string>::set("v"));

  auto n = decode_json<NarrativeTimePatch>(J(R"({"narrative_order":null,"story_order":null})"));
  // Of the two orders only `narrative_order` may be removed; null for `story_order` means no
  // change.
  ASSERT_TRUE(n) << n.error();
  EXPECT_TRUE(n->narrative_order.is_clear());
  EXPECT_FALSE(n->story_order);

  auto s = decode_json<SpreadsheetPatch>(J(R"({"description":null})"));
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->description.is_clear());
  auto r = decode_json<NamedRangePatch>(J(R"({"description":null,"name":null})"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->description.is_clear());
  EXPECT_FALSE(r->name);
  EXPECT_EQ(error_of<NamedRangePatch>(R"([null,null,null,null])"),
            "invalid length 4, expected fewer elements in array");
}

// ---- tagged scope --------------------------------------------------------------------------

TEST(SearchScopeDecode, FormsAndErrors) {
  // The scope is a kind and a value, as two keys in either order or as a two-element array.
  // `all_disks` has no value, so its value may be missing or null in the object. The kind also
  // takes the single-key object form of enumerations, and unknown keys are ignored.
  const struct {
    std::string_view json;
    SearchScope::Kind kind;
    std::optional<std::string> value;
  } ok[] = {
      {R"({"value":"D:","kind":"disk"})", SearchScope::Kind::Disk, "D:"},
      {R"(["disk","D:"])", SearchScope::Kind::Disk, "D:"},
      {R"({"kind":"folder_recursive","value":"/home/a","other":1})", SearchScope::Kind::FolderRecursive, "/home/a"},
      {R"({"kind":"all_disks"})", SearchScope::Kind::AllDisks, std::nullopt},
      {R"({"kind":"all_disks","value":null})", SearchScope::Kind::AllDisks, std::nullopt},
      {R"(["all_disks",null])", SearchScope::Kind::AllDisks, std::nullopt},
      {R"({"kind":{"disk":null},"value":"C:"})", SearchScope::Kind::Disk, "C:"},
  };
  // The text is added to each message because a loop over cases would not otherwise show which one
  // failed.
  for (const auto& c : ok) {
    auto s = decode_json<SearchScope>(J(c.json));
    ASSERT_TRUE(s) << c.json << ": " << s.error();
    EXPECT_EQ(s->kind, c.kind) << c.json;
    EXPECT_EQ(s->value, c.value) << c.json;
  }
  // Whether `value` is allowed depends on the kind: `disk` needs a string, and `all_disks` refuses
  // one. The array form needs both elements, so ["disk"] fails on its length and not on a missing
  // field. A kind that is a number is refused with "expected string", unlike ordinary
  // enumerations, which say "string or map".
  const ErrorCase bad[] = {
      {R"({"kind":"all_disks","value":"x"})",
       "invalid type: string \"x\", expected unit variant SearchScope::AllDisks"},
      {R"({"kind":"disk"})", "missing field `value`"},
      {R"({"value":"D:"})", "missing field `kind`"},
      {R"({"kind":"disk","value":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"usb","value":"x"})",
       "unknown variant `usb`, expected one of `all_disks`, `disk`, `folder_recursive`"},
      {R"(["disk"])", "invalid length 1, expected adjacently tagged enum SearchScope"},
      {R"([])", "invalid length 0, expected adjacently tagged enum SearchScope"},
      {R"(["disk","D:",1])", "invalid length 3, expected fewer elements in array"},
      {R"([1,"D:"])", "invalid type: integer `1`, expected string"},
      {R"("disk")", "invalid type: string \"disk\", expected adjacently tagged enum SearchScope"},
      {R"(null)", "invalid type: null, expected adjacently tagged enum SearchScope"},
  };
  for (const auto& c : bad) EXPECT_EQ(error_of<SearchScope>(c.json), c.error) << c.json;
}

}  // namespace
}  // namespace vx
