/*
 * Checks the JSON text layer from both sides: documents and wrapped values go through Marshal and
 * are compared as exact text, and raw text goes through Parse and is compared as values or error
 * messages. Both functions return a result paired with an error, so bad input shows up as a
 * message and not as an exception. Invalid UTF-8 gets the same replacement character whether
 * ScrubUtf8 or Parse meets it.
 */
#include "apiclient/json_wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zt::apiclient {
namespace {

// EXPECT does not stop the test, so a failed Marshal still returns its text and the caller's own
// comparison runs as well.
std::string MarshalOk(const OrderedJson& doc) {
  auto [text, err] = Marshal(doc);
  EXPECT_FALSE(err) << err.message();
  return text;
}

TEST(JsonWireTest, EscapesHtmlCharactersInKeysAndValuesOnly) {
  OrderedJson doc = OrderedJson::object();
  doc["<k&>"] = "a<b>&c";
  doc["n"] = "line\n\ttab \"q\" \\ \x01 \x7f";
  EXPECT_EQ(MarshalOk(doc),
            "{\"\\u003ck\\u0026\\u003e\":\"a\\u003cb\\u003e\\u0026c\","
            "\"n\":\"line\\n\\ttab \\\"q\\\" \\\\ \\u0001 \x7f\"}");
}

TEST(JsonWireTest, KeepsInsertionOrderAndWritesNoTrailingNewline) {
  OrderedJson doc = OrderedJson::object();
  doc["z"] = 1;
  doc["a"] = OrderedJson::array();
  doc["m"] = nullptr;
  EXPECT_EQ(MarshalOk(doc), R"({"z":1,"a":[],"m":null})");
}

TEST(JsonWireTest, NumbersTable) {
  struct Row {
    double v;
    const char* text;
  };
  // Whole values print without a fraction or exponent, even 1e15 and -2^63, and negative zero
  // loses its sign.
  const Row rows[] = {
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-42, "-42"},
      {1.5, "1.5"},
      {0.1, "0.1"},
      {1e15, "1000000000000000"},
      {-9.223372036854775808e18, "-9223372036854775808"},
      {2.5e-3, "0.0025"},
  };
  for (const Row& r : rows) EXPECT_EQ(MarshalOk(JsonNumber(r.v)), r.text) << r.v;
}

TEST(JsonWireTest, BytesAreStandardPaddedBase64) {
  struct Row {
    std::string in;
    const char* out;
  };
  // Input lengths 0 to 3 cover each padding case. The bytes fb ff bf split into the sextets 62 63
  // 62 63, the two symbols in which the standard and URL alphabets differ. The NUL row needs an
  // explicit length, or the string would end at its first byte.
  const Row rows[] = {
      {"", R"("")"},
      {"f", R"("Zg==")"},
      {"fo", R"("Zm8=")"},
      {"foo", R"("Zm9v")"},
      {"\xfb\xff\xbf", R"("+/+/")"},
      {std::string("\0\0\0\0", 4), R"("AAAAAA==")"},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MarshalOk(JsonBytes(r.in)), r.out) << r.in;
  }
}

TEST(JsonWireTest, LargeByteStringsEncodeAcrossChunks) {
  // 7,000,000 leaves remainder 1 when divided by 3, so the text must end in two padding signs.
  // Padding written at an inner chunk border would be found earlier by find_first_not_of.
  std::string bytes(7'000'000, '\0');
  std::string text = JsonBytes(bytes).get<std::string>();
  ASSERT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(text.find_first_not_of('A'), text.size() - 2);
  EXPECT_EQ(text.substr(text.size() - 4), "AA==");
}

TEST(JsonWireTest, ScrubUtf8Table) {
  struct Row {
    std::string in;
    std::string out;
  };
  // U+FFFD in UTF-8. Each byte of a bad sequence gets its own replacement, so a three-byte
  // surrogate yields three of them.
  const std::string r = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"plain", "plain"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"\xff", r},
      {"a\x80z", "a" + r + "z"},
      {"\xc0\xaf", r + r},                  // overlong
      {"\xe0\x80\xaf", r + r + r},          // overlong
      {"\xed\xa0\x80", r + r + r},          // surrogate
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xe2\x82", r + r},                  // cut short at the end
      {"\xe2\x82x", r + r + "x"},
  };
  for (const Row& row : rows) EXPECT_EQ(ScrubUtf8(row.in), row.out) << row.in;
}

TEST(JsonWireTest, ParseErrorsAreValues) {
  struct Row {
    const char* text;
    const char* error_start;
  };
  // Messages are compared by prefix, so wording after it may vary. In the third row the stray
  // parenthesis is the 13th character.
  const Row rows[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {R"({"data":[1,2)", "parse error at line 1, column 13: syntax error while parsing array"},
      {"<html>", "parse error at line 1, column 1: syntax error while parsing value"},
  };
  for (const Row& r : rows) {
    auto [doc, err] = Parse(r.text);
    EXPECT_TRUE(err.message().starts_with(r.error_start)) << r.text << ": " << err.message();
  }
  auto [doc, err] = Parse(" {\"a\":[1,\"x\xff\"]}\n");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(doc["a"][1], "x\xEF\xBF\xBD");
}

// Like a stream decoder: the first value counts and what follows is not read; escapes of lone
// surrogates are replaced as invalid UTF-8 is, pairs are kept.
TEST(JsonWireTest, ParseTakesTheFirstValueAndRepairsLoneSurrogates) {
  // A plain string on the right is a string value, not JSON text to parse. The raw literals keep
  // the backslashes, so Parse itself sees the escapes.
  const std::pair<const char*, Json> rows[] = {
      {R"({"data":[{"id":3}]} x)", Json::parse(R"({"data":[{"id":3}]})")},
      {"{}\n{\"a\":1}", Json::object()},
      {R"("name\ud83d")", "name\xEF\xBF\xBD"},
      {R"("\udc00x\ud800")", "\xEF\xBF\xBDx\xEF\xBF\xBD"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {R"({"\ud800":"\\"})", Json::parse(R"({"\ufffd":"\\"})")},
  };
  for (const auto& [text, want] : rows) {
    auto [doc, err] = Parse(text);
    ASSERT_FALSE(err) << text << ": " << err.message();
    EXPECT_EQ(doc, want) << text;
  }
}

TEST(JsonWireTest, RefusesNestingBeyondAThousandLevels) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // Depth 1000 is the last one accepted; one more bracket is refused.
  EXPECT_FALSE(Parse(nested(1000)).err);
  EXPECT_EQ(Parse(nested(1001)).err.message(), "json: nesting deeper than 1000 levels");
  // Brackets inside strings, escaped quotes included, are text.
  std::string text = "[\"\\\"" + std::string(2000, '[') + "\"]";
  auto [doc, err] = Parse(text);
  ASSERT_FALSE(err) << err.message();
  // The string holds one quote and 2000 brackets. Had the escaped quote ended it, the brackets
  // would have counted as nesting and passed the limit.
  EXPECT_EQ(doc[0].get<std::string>().size(), 2001u);
}

}  // namespace
}  // namespace zt::apiclient
