// The row text's own number writer against the JSON writer's shortest_double_text, which is the
// reference: every double must come out byte for byte the same.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "bi/engine/cell_text.hpp"

namespace vx::bi {
namespace {

std::string written(double d) {
  char buf[kMaxNumberTextBytes];
  char* end = write_shortest_double(buf, d);
  EXPECT_LE(static_cast<std::size_t>(end - buf), sizeof buf);
  return std::string(buf, end);
}

TEST(CellText, DoublesMatchTheJsonWriter) {
  using L = std::numeric_limits<double>;
  std::vector<double> cases = {
      0.0,
      -0.0,
      1.0,
      -1.0,
      0.1,
      0.2,
      0.3,
      1.0 / 3,
      2.0 / 3,
      100.0,
      123456.0,
      1e15,
      9.999999999999998e15,
      1e16,
      1.5e16,
      123456789012345680.0,
      1e21,
      1e22,
      1e23,
      1e100,
      1e-4,
      1.5e-4,
      9.99e-5,
      1e-5,
      1.5e-5,
      1e-7,
      1e-10,
      1e-100,
      1e-300,
      142.71428571428572,
      4503599627370496.0,
      9007199254740992.0,
      9007199254740993.0,
      L::max(),
      -L::max(),
      L::min(),
      L::denorm_min(),
      -L::denorm_min(),
      L::epsilon(),
      5e-324,
      2.2250738585072009e-308,
      1.7976931348623157e308,
      0.30000000000000004,
      1234.5678,
      -98765.4321,
      3.14159,
      2.718281828459045,
      6.02214076e23,
      1.602176634e-19,
      299792458.0,
      65536.0,
      4294967296.0,
      18446744073709551616.0,
  };
  // Powers of ten and their neighbours across the whole range, where the notation changes.
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    if (!std::isfinite(p)) continue;
    cases.push_back(p);
    cases.push_back(std::nextafter(p, 0.0));
    cases.push_back(std::nextafter(p, L::infinity()));
    cases.push_back(-p * 1.25);
  }
  // Integers and halves around the places where fixed notation runs out of digits.
  for (std::int64_t k = -2000; k <= 2000; ++k) {
    cases.push_back(static_cast<double>(k) / 8);
    cases.push_back(static_cast<double>(k) * 1e13 + 0.5);
  }
  // Any bit pattern: every exponent, subnormals included.
  std::mt19937_64 rng(36);
  for (int k = 0; k < 300000; ++k) {
    const double d = std::bit_cast<double>(rng());
    if (std::isfinite(d)) cases.push_back(d);
  }
  // Values as a table would hold them: a few digits over a wide range of magnitudes.
  for (int k = 0; k < 100000; ++k) {
    const auto digits = static_cast<std::int64_t>(rng() % 10000000);
    cases.push_back(static_cast<double>(digits) / std::pow(10.0, static_cast<int>(rng() % 12)));
  }
  for (double d : cases) ASSERT_EQ(written(d), shortest_double_text(d)) << fmt::format("{:a}", d);
}

TEST(CellText, CursorKeepsWhatIsWrittenAcrossGrowth) {
  std::string s = "[";
  TextCursor w(s, 1);
  std::string expected = "[";
  for (int k = 0; k < 20000; ++k) {
    const std::string piece = std::to_string(k) + ",";
    char* p = w.room(piece.size());
    std::copy(piece.begin(), piece.end(), p);
    w.commit(p + piece.size());
    expected += piece;
    if (k == 5000) w.expect(1 << 20);
  }
  w.finish();
  EXPECT_EQ(s, expected);
}

}  // namespace
}  // namespace vx::bi
