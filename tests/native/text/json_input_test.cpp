/*
 * Tests the step that readies JSON text for parsing. Numbers too large for a double are replaced
 * by 0e0, with their source text kept in a side list, and input holding a NUL byte is refused.
 */
#include "text/json_input.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using corvane::text::prepare_json_input;
using namespace std::string_literals;

TEST(JsonInput, WideNumbersReadAsZeroWithTheirSourceKept) {
  struct Case {
    std::string in;
    std::string want;
    // The ordinal counts numbers from zero, not array elements or strings: in
    // ["1e400","a\"1e400",1e400] the only number has ordinal 0.
    std::vector<std::pair<std::size_t, std::string>> wide;
  };
  // A double ends near 1.8e308, so 309 nines are too wide while 308 nines, just under 1e308, still
  // fit.
  const std::string digits309(309, '9');
  const std::string digits308(308, '9');
  const Case cases[] = {
      {"{}", "{}", {}},
      {R"({"a":1e400})", R"({"a":0e0})", {{0, "1e400"}}},
      {"[1,-1e400,2.5e-400,1e308,1E+309,0.5e99999999999999999999]",
       "[1,-0e0,2.5e-400,1e308,0e0,0e0]",
       {{1, "-1e400"}, {4, "1E+309"}, {5, "0.5e99999999999999999999"}}},
      {"[" + digits308 + "," + digits309 + "]", "[" + digits308 + ",0e0]", {{1, digits309}}},
      {R"(["1e400","a\"1e400",1e400])", R"(["1e400","a\"1e400",0e0])", {{0, "1e400"}}},
      {"0e999999", "0e999999", {}},  // zero whatever its exponent
      // What was not valid JSON stays so.
      {"--1e400", "--0e0", {{0, "-1e400"}}},
      {"1e400.5", "0e0.5", {{0, "1e400"}}},
      {"1e400e1", "0e0e1", {{0, "1e400"}}},
      {"1.e400", "1.e400", {}},
  };
  for (const Case& c : cases) {
    const auto got = prepare_json_input(c.in);
    ASSERT_TRUE(got) << c.in;
    EXPECT_EQ(got->text(), c.want) << c.in;
    std::vector<std::pair<std::size_t, std::string>> wide;
    for (const auto& w : got->wide_numbers()) wide.emplace_back(w.ordinal, std::string(w.source));
    EXPECT_EQ(wide, c.wide) << c.in;
  }
}

TEST(JsonInput, NulByteAnywhereIsRefused) {
  // The s suffix keeps the full length; without it each string would end at its first NUL.
  for (const std::string& in : {"{}\0<html>"s, "\0{}"s, R"({"a":"b)"s + '\0' + R"("})", "[\"\\\0\"]"s, "\0"s}) {
    EXPECT_FALSE(prepare_json_input(in)) << testing::PrintToString(in);
  }
}

}  // namespace
