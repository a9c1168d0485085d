/*
 * Tests read_json_text, which turns text into either a Json value or a JsonTextFault. The tests
 * cover key order and repeated keys at every depth, the kind each number keeps, a large object
 * with late repeats, and the exact wording and position of each fault. read_back turns both
 * outcomes into one string, so each case is a single comparison.
 */
#include "protocol/json_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace glimbra::protocol {
namespace {

// Returns the compact dump of the value, or "fault: " followed by the description, so a case that
// expected a value shows the fault text when it fails.
std::string read_back(std::string_view text) {
  auto read = read_json_text(text);
  if (auto* fault = std::get_if<JsonTextFault>(&read)) return "fault: " + fault->description;
  return std::get<Json>(read).dump();
}

// A member keeps the place where its key first stood and takes the value
// that its key was given last, at every level; keys are compared byte for
// byte.
TEST(JsonText, KeepsTheKeyOrderAndTheLastValueOfARepeatedKey) {
  struct Case {
    std::string text;
    std::string value;
  };
  const std::vector<Case> cases = {
      {R"({"z":1,"y":2,"x":3})", R"({"z":1,"y":2,"x":3})"},
      {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
      {R"({"a":1,"a":2,"a":3})", R"({"a":3})"},
      {R"({"b":0,"a":1,"c":2,"a":3,"b":4})", R"({"b":4,"a":3,"c":2})"},
      // The later value replaces the earlier one whole, whatever either is.
      {R"({"a":{"x":1,"y":2},"b":2,"a":{"y":5}})", R"({"a":{"y":5},"b":2})"},
      {R"({"a":[1],"b":0,"a":null})", R"({"a":null,"b":0})"},
      {R"({"a":null,"a":{"c":[1,{"d":2,"d":3}]}})", R"({"a":{"c":[1,{"d":3}]}})"},
      {R"({"":1,"b":2,"":3})", R"({"":3,"b":2})"},
      {R"({"a":1,"A":2,"a ":3,"a\u0000":4})", R"({"a":1,"A":2,"a ":3,"a\u0000":4})"},
      {R"({"\u00e9":1,"é":2})", R"({"é":2})"},
      // Each object keeps its own keys.
      {R"([{"k":1,"k":2},{"k":3}])", R"([{"k":2},{"k":3}])"},
      {R"({"b":{"c":1,"d":2,"c":3},"a":1,"c":{"c":0}})", R"({"b":{"c":3,"d":2},"a":1,"c":{"c":0}})"},
      {R"({"a":{},"b":[],"c":[[],{}]})", R"({"a":{},"b":[],"c":[[],{}]})"},
      {"5", "5"},
      {R"("s")", R"("s")"},
      {"null", "null"},
      {" [true,false] ", "[true,false]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(read_back(c.text), c.value);
  }
}

// Numbers keep the kind that the dispatcher's descriptions tell apart.
TEST(JsonText, KeepsEachNumberKind) {
  // -1 stays a signed integer, 1 and the largest uint64 stay unsigned, and 568.0, 1e2 and -0.0
  // stay floats. That kind decides how dump writes each back, so 1e2 comes out as 100.0 and -0.0
  // keeps its sign.
  auto read = read_json_text(R"({"i":-1,"u":1,"f":568.0,"e":1e2,"z":-0.0,"big":18446744073709551615})");
  const Json& value = std::get<Json>(read);
  EXPECT_TRUE(value["i"].is_number_integer() && !value["i"].is_number_unsigned());
  EXPECT_TRUE(value["u"].is_number_unsigned());
  EXPECT_TRUE(value["f"].is_number_float());
  EXPECT_TRUE(value["e"].is_number_float());
  EXPECT_TRUE(value["z"].is_number_float() && std::signbit(value["z"].get<double>()));
  EXPECT_EQ(value["big"].get<std::uint64_t>(), 18446744073709551615u);
  EXPECT_EQ(value.dump(), R"({"i":-1,"u":1,"f":568.0,"e":100.0,"z":-0.0,"big":18446744073709551615})");
}

TEST(JsonText, ManyKeysWithRepeatsAmongThem) {
  // Every seventh key comes again at the end with a new value.
  constexpr int kKeys = 20000;
  std::string text = "{";
  std::string expected = "{";
  // The expected text keeps every key in its first place; only the multiples of seven (k0, k7,
  // k14, ...) take "again" as their value.
  for (int i = 0; i < kKeys; ++i) {
    const std::string key = "\"k" + std::to_string(i) + "\":";
    text += key + std::to_string(i) + ",";
    expected += key + (i % 7 == 0 ? "\"again\"" : std::to_string(i)) + ",";
  }
  // Repeats are appended from the highest key down, opposite to their first order, so a result in
  // first order shows that position comes from the first occurrence.
  for (int i = kKeys - 1; i >= 0; i -= 1) {
    if (i % 7 == 0) text += "\"k" + std::to_string(i) + "\":\"again\",";
  }
  // Turns the trailing comma of both texts into the closing brace.
  text.back() = '}';
  expected.back() = '}';
  EXPECT_EQ(read_back(text), expected);
}

TEST(JsonText, DescribesEachFaultWithItsLineAndColumn) {
  struct Case {
    std::string text;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; expected "
           "'[', '{', or a literal"},
      {R"({"a":)", "parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; "
                   "expected '[', '{', or a literal"},
      {R"({"a":1}x)", "parse error at line 1, column 8: syntax error while parsing value - invalid literal; last "
                      "read: '1}x'; expected end of input"},
      {R"({"a" 1})", "parse error at line 1, column 6: syntax error while parsing object separator - unexpected "
                     "number literal; expected ':'"},
      {"[1,2,]", "parse error at line 1, column 6: syntax error while parsing value - unexpected ']'; expected "
                 "'[', '{', or a literal"},
      {"{\"a\":\"\xff\"}", "parse error at line 1, column 7: syntax error while parsing value - invalid string: "
                           "ill-formed UTF-8 byte; last read: '\"\xff'"},
      // Beyond the double range: the library's out_of_range, placed where the reader stopped.
      {R"({"a":1e400})", "number overflow parsing '1e400' at line 1, column 10"},
      {R"({"a":1,"b":2,"c":3,"d":1e999})", "number overflow parsing '1e999' at line 1, column 28"},
      {"{\"a\":[1,\n2],\n\"b\":-1e400}", "number overflow parsing '-1e400' at line 3, column 10"},
      {std::string(kMaxJsonDepth + 1, '['), "recursion limit exceeded at line 1, column 129"},
      {"{\"a\":\n" + std::string(kMaxJsonDepth, '[') + "{}" + std::string(kMaxJsonDepth, ']') + "}",
       "recursion limit exceeded at line 2, column 128"},
  };
  for (const Case& c : cases) {
    // Only the first 40 bytes go into the trace, because the depth cases are long.
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(read_back(c.text), "fault: " + c.description);
  }
  // Exactly the limit is no fault.
  EXPECT_EQ(read_back(std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']')),
            std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']'));
}

}  // namespace
}  // namespace glimbra::protocol
