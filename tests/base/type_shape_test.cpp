// The wire shapes the table dumps give for each kind of value: the interface's declarations are
// generated from them, so a wrong shape here is a wrong type there.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/records.hpp"
#include "base/type_shape.hpp"

namespace vx {
namespace shape_test {

struct Pin {
  std::string id;
  std::optional<Uuid16> owner;
  Patch<std::int64_t> due;
};
enum class Tint { Red, DeepBlue };
struct Holder {
  enum class Mode { On, Off };
};
struct OwnCodec {};  // a value some module writes with a codec of its own

}  // namespace shape_test

template <>
struct RecordSchema<shape_test::Pin> {
  static constexpr std::string_view name = "Pin";
  static constexpr auto fields = std::make_tuple(field("id", &shape_test::Pin::id),
                                                 field_as<HyphenatedUuidCodec>("owner", &shape_test::Pin::owner),
                                                 field("due", &shape_test::Pin::due));
};
template <>
struct EnumTexts<shape_test::Tint> {
  static constexpr std::array<std::string_view, 2> texts{"red", "deep_blue"};
};
template <>
struct EnumTexts<shape_test::Holder::Mode> {
  static constexpr std::array<std::string_view, 2> texts{"on", "off"};
};

namespace {

using namespace shape_test;

TEST(TypeShape, EachKindOfValue) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {shape_of<std::string>(), R"("string")"},
      {shape_of<std::int64_t>(), R"("number")"},
      {shape_of<double>(), R"("number")"},
      {shape_of<bool>(), R"("boolean")"},
      {shape_of<Json>(), R"("unknown")"},
      {shape_of<void>(), R"("null")"},
      {shape_of<std::monostate>(), R"("null")"},
      {shape_of<std::optional<std::vector<std::string>>>(), R"({"nullable":{"list":"string"}})"},
      {shape_of<std::vector<std::optional<int>>>(), R"({"list":{"nullable":"number"}})"},
      {shape_of<std::map<std::string, std::vector<Pin>>>(), R"({"map":{"list":{"record":"Pin"}}})"},
      {shape_of<Tint>(), R"({"enum":"Tint","texts":["red","deep_blue"]})"},
      {shape_of<Holder::Mode>(), R"({"enum":"HolderMode","texts":["on","off"]})"},
      {shape_of<std::optional<OwnCodec>>(), R"({"nullable":{"named":"OwnCodec"}})"},
  };
  for (const auto& [shape, want] : cases) EXPECT_EQ(write_json(shape), want);
}

TEST(TypeShape, FieldsTakeTheirCodecsShapeAndTheValueInsideOptionalAndPatch) {
  const auto& f = RecordSchema<Pin>::fields;
  EXPECT_EQ(write_json(field_shape<std::tuple_element_t<0, std::remove_cvref_t<decltype(f)>>>()), R"("string")");
  // A 16-byte id is written as text by its codec, not as the array of numbers its type holds.
  EXPECT_EQ(write_json(field_shape<std::tuple_element_t<1, std::remove_cvref_t<decltype(f)>>>()), R"("string")");
  EXPECT_EQ(write_json(field_shape<std::tuple_element_t<2, std::remove_cvref_t<decltype(f)>>>()), R"("number")");
}

}  // namespace
}  // namespace vx
