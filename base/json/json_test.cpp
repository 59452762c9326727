/*
 * Checks the JSON library end to end: the canonical and standard writers, the reader's modes,
 * limits and streaming entry points, typed reading through Fields, and the raw and canonical text
 * helpers. Most expectations compare exact bytes, so Canonical turns a value into the canonical
 * writer's text, and the tests that expect a refusal call Marshal directly. Depth limits are all
 * checked against kMaxDepth, built with NestedArrays or with runs of brackets.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/json/canonical_text.h"
#include "base/json/decode.h"
#include "base/json/raw_text.h"
#include "base/json/reader.h"
#include "base/json/writer.h"

namespace qb::json {
namespace {

// Used only for values the writer accepts; refusals are checked through Marshal's has_value.
std::string Canonical(const Value& v) { return Marshal(v).value(); }

// The wipe reaches strings in a parsed object, in arrays, and in a built record nested inside it,
// while keys and the non-string values 1 and true stay as they were.
TEST(JsonValueTest, WipeStringsEmptiesEveryStringAtAnyDepth) {
  Value v = Parse(R"({"a":"secret","b":[1,"x",{"c":"y"}],"d":true})").value();
  v.Set("e", RecordBuilder().Add("f", "z").Add("g", Value(Array{Value("w")})).Build());
  WipeStrings(v);
  EXPECT_EQ(Marshal(v).value(), R"({"a":"","b":[1,"",{"c":""}],"d":true,"e":{"f":"","g":[""]}})");
}

TEST(JsonWriterTest, CanonicalFormOfTrickyValues) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  const Case cases[] = {
      {"null", Value(), "null"},
      {"bools", Value(Array{true, false}), "[true,false]"},
      {"integers", Value(Array{0, -1, int64_t{9223372036854775807}, uint64_t{18446744073709551615u}}),
       "[0,-1,9223372036854775807,18446744073709551615]"},
      {"number text kept", Value(Number{"1.50e+03"}), "1.50e+03"},
      {"html characters literal", Value("<a href=\"x\">&</a>"), R"("<a href=\"x\">&</a>")"},
      {"short escapes", Value("\b\t\n\f\r\"\\"), R"("\b\t\n\f\r\"\\")"},
      {"other controls", Value(std::string("\x00\x01\x1f\x7f", 4)), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line separators", Value("a\u2028b\u2029c"), R"("a\u2028b\u2029c")"},
      {"invalid utf8", Value(std::string("a\xff\xc3(b\xed\xa0\x80")),
       R"("a\ufffd\ufffd(b\ufffd\ufffd\ufffd")"},
      {"valid multibyte", Value("é中😀"), "\"é中😀\""},
      {"map key order by bytes", Value(Object{{"b", 1}, {"a", 2}, {"é", 3}, {"Z", 4}, {"aa", 5}}),
       R"({"Z":4,"a":2,"aa":5,"b":1,"é":3})"},
      {"record keeps field order", RecordBuilder().Add("nonce", "n").Add("cipher", "c").Build(),
       R"({"nonce":"n","cipher":"c"})"},
      {"nested", Value(Object{{"x", Value(Array{Value::EmptyObject(), Value::EmptyArray()})}}),
       R"({"x":[{},[]]})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Canonical(c.value), c.want) << c.name;
  }
}

// `depth` arrays nested in one another.
Value NestedArrays(size_t depth) {
  // The empty array is depth 1, so depth n wraps it n-1 times: NestedArrays(3) is [[[]]].
  Value v = Value::EmptyArray();
  for (size_t i = 1; i < depth; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(v));
    v = Value(std::move(wrapper));
  }
  return v;
}

TEST(JsonWriterTest, WritesNothingTheReaderCannotReadBack) {
  // At exactly kMaxDepth the output parses back and NestingDepth agrees; one more level is refused
  // with the nesting message, and 200000 levels are refused too.
  const std::string deepest = Canonical(NestedArrays(kMaxDepth));
  EXPECT_TRUE(Parse(deepest).has_value());
  EXPECT_EQ(NestingDepth(NestedArrays(kMaxDepth)), kMaxDepth);
  auto too_deep = Marshal(NestedArrays(kMaxDepth + 1));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_EQ(too_deep.error().text(), "json: nesting too deep");
  EXPECT_FALSE(Marshal(NestedArrays(200000)).has_value());

  // A record's members sit one level down.
  std::string out;
  RecordWriter fits(out);
  // kMaxDepth-1 levels plus the record's own level is exactly kMaxDepth, which fits; kMaxDepth
  // plus one is refused.
  EXPECT_TRUE(fits.Field("a", NestedArrays(kMaxDepth - 1)).has_value());
  std::string refused;
  RecordWriter deep(refused);
  EXPECT_FALSE(deep.Field("a", NestedArrays(kMaxDepth)).has_value());
}

TEST(JsonWriterTest, StandardFormEscapesHtmlCharacters) {
  EXPECT_EQ(MarshalStandard(Value("<>&")).value(), R"("\u003c\u003e\u0026")");
}

TEST(JsonWriterTest, DoublesUseShortestTextWithExponentOnlyAtTheEnds) {
  // The cases mark where the exponent form starts: 1e20 is written in full and 1e21 with "e+21";
  // 1e-6 is a plain decimal and 1e-7 an exponent, with no leading zeros in it.
  const std::pair<double, const char*> cases[] = {
      {0.0, "0"},       {2.5, "2.5"},     {0.1, "0.1"},      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},  {1e-6, "0.000001"}, {1e-7, "1e-7"}, {-1.5e-10, "-1.5e-10"},
      {123456789.0, "123456789"},
  };
  for (auto [number, want] : cases) EXPECT_EQ(Canonical(Value(number)), want) << number;
  // Infinity and NaN have no JSON form, and a NaN nested in an array is refused as well.
  EXPECT_FALSE(Marshal(Value(std::numeric_limits<double>::infinity())).has_value());
  EXPECT_FALSE(Marshal(Value(Array{Value(std::nan(""))})).has_value());
}

TEST(JsonReaderTest, RoundTripKeepsNumberTextAndBytes) {
  // The number text is kept as written ("1E+2", "-0.000", and a 40-digit integer beyond 64 bits);
  // only the string changes, because its escapes are decoded and é and <&> are then written
  // literally.
  const std::string text =
      R"({"big":1234567890123456789012345678901234567890,"e":1E+2,"f":-0.000,"s":"\u00e9\n<&>","z":[null,true]})";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  EXPECT_EQ(v->Find("big")->as_number().text, "1234567890123456789012345678901234567890");
  EXPECT_EQ(v->Find("s")->as_string(), "é\n<&>");
  EXPECT_EQ(Canonical(*v), R"({"big":1234567890123456789012345678901234567890,"e":1E+2,"f":-0.000,"s":"é\n<&>","z":[null,true]})");
}

// Invalid UTF-8 is held as the writers write it, so what is read, kept and
// saved reads back the same; keys that differ only there become one key.
TEST(JsonReaderTest, InvalidUtf8IsHeldAsItWillBeWritten) {
  // "k\xff" and "k\xfe" both become "k" followed by U+FFFD, so they collide and the later one
  // wins, leaving one member. An encoded U+FFFD already in the text is kept as it is.
  const std::string text = "{\"k\xff\":\"a\xff\xc3(\xef\xbf\xbd\",\"k\xfe\":1}";
  auto v = Parse(text);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  ASSERT_EQ(v->as_object().size(), 1u);
  EXPECT_EQ(v->as_object().begin()->first, "k\xef\xbf\xbd");
  EXPECT_EQ(Parse(R"(["x"])")->as_array()[0].as_string(), "x");
  const Value again = Parse("[\"a\xff\xc3(\xef\xbf\xbd\"]").value();
  EXPECT_EQ(again.as_array()[0].as_string(), "a\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd");
  // Because the invalid bytes are already held as U+FFFD, writing and reading again gives an equal
  // value.
  EXPECT_EQ(Parse(Canonical(again)).value(), again);
}

// kFirstValue ignores whatever follows the first value; kExact allows only white space after it.
// "01" fails because the number ends at "0" and "1" follows.
TEST(JsonReaderTest, ModesDecideWhatMayFollowTheValue) {
  EXPECT_TRUE(Parse(R"({"action":"status"} {"x":1})", ReadMode::kFirstValue).has_value());
  EXPECT_FALSE(Parse(R"({"action":"status"} {"x":1})", ReadMode::kExact).has_value());
  EXPECT_TRUE(Parse(" [1] \n", ReadMode::kExact).has_value());
  EXPECT_FALSE(Parse("01", ReadMode::kExact).has_value());
  EXPECT_EQ(Canonical(Parse("12 x", ReadMode::kFirstValue).value()), "12");
}

// In kExact a NUL is refused wherever it appears, inside a string or after the value, instead of
// ending the input; kFirstValue still stops after 123.
TEST(JsonReaderTest, NulByteIsNotTheEndOfInput) {
  using namespace std::string_literals;
  const std::string exact_refused[] = {"123\0"s, "123\0garbage"s, "[1] \0 "s, "{} \0{}"s, "\0"s,
                                       "\"a\0b\""s};
  for (const std::string& text : exact_refused) {
    EXPECT_FALSE(Parse(text, ReadMode::kExact).has_value()) << testing::PrintToString(text);
  }
  EXPECT_EQ(Canonical(Parse("123\0garbage"s, ReadMode::kFirstValue).value()), "123");
}

TEST(JsonReaderTest, RefusesMalformedInput) {
  // Each text is malformed even as a first value, so kFirstValue does not forgive an incomplete or
  // invalid prefix; "" and " " hold no value at all.
  for (const char* bad : {"", " ", "{", "[1,]", "{\"a\" 1}", "1.", "tru", "\"abc", "{'a':1}",
                          "[1 2]", "nul", "\"\\x\"", "-"}) {
    EXPECT_FALSE(Parse(bad, ReadMode::kFirstValue).has_value()) << bad;
  }
}

// Collects what a streamed member hands over, failing on request.
class CollectingSink : public MemberSink {
 public:
  std::vector<std::pair<std::string, std::string>> members;
  int begun = 0;
  std::string fail_at;
  // Begin clears members, so a repeated streamed member replaces what an earlier one handed over;
  // begun counts the starts.
  void Begin() override {
    ++begun;
    members.clear();
  }
  Status Member(std::string key, Value value) override {
    // The key is checked before it is recorded, so the refused member is not kept and its error
    // becomes the parse's error.
    if (key == fail_at) return Fail("refused " + key);
    members.emplace_back(std::move(key), Canonical(value));
    return {};
  }
};

TEST(JsonReaderTest, StreamedMemberHandsOverEachMemberAndLeavesAnEmptyObject) {
  CollectingSink sink;
  // The nested "clips" under "z" stays in the tree; the top-level one is left in the result as an
  // empty object.
  auto v = ParseStreamingMember(R"({"a":[1],"clips":{"x":{"n":1},"y":"t","x":2},"z":{"clips":{"k":1}}})",
                                ReadMode::kExact, "clips", sink);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  // Only the top-level member streams, in the order read; a repeated key
  // arrives twice, the last one read last.
  EXPECT_EQ(Canonical(*v), R"({"a":[1],"clips":{},"z":{"clips":{"k":1}}})");
  using Members = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(sink.members, (Members{{"x", R"({"n":1})"}, {"y", R"("t")"}, {"x", "2"}}));

  // A repeated streamed member starts over; one that is not an object is
  // built as usual.
  CollectingSink again;
  ASSERT_TRUE(ParseStreamingMember(R"({"clips":{"old":1},"clips":{"new":2}})", ReadMode::kExact, "clips", again));
  // Begin ran once for each "clips" object, and the second run cleared {"old":1}, so only "new"
  // remains.
  EXPECT_EQ(again.begun, 2);
  EXPECT_EQ(again.members, (Members{{"new", "2"}}));
  CollectingSink none;
  EXPECT_EQ(Canonical(ParseStreamingMember(R"({"clips":[{"a":1}]})", ReadMode::kExact, "clips", none).value()),
            R"({"clips":[{"a":1}]})");
  // A "clips" that is an array never calls Begin and appears in the result unchanged.
  EXPECT_EQ(none.begun, 0);

  // The sink's refusal, malformed text and the nesting limit all fail.
  CollectingSink refusing;
  refusing.fail_at = "y";
  auto refused = ParseStreamingMember(R"({"clips":{"x":1,"y":2}})", ReadMode::kExact, "clips", refusing);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "refused y");
  CollectingSink bad;
  EXPECT_FALSE(ParseStreamingMember(R"({"clips":{"x":1,)", ReadMode::kExact, "clips", bad).has_value());
  // This fails although kMaxDepth bare arrays parse (see HostileNestingIsAnErrorNotACrash),
  // because the two enclosing objects count toward the limit.
  std::string deep = R"({"clips":{"x":)" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "}}";
  EXPECT_EQ(ParseStreamingMember(deep, ReadMode::kExact, "clips", bad).error().text(), "json: nesting too deep");
}

TEST(JsonReaderTest, LargeTextIsHandedOverWhereItLies) {
  std::vector<std::string> seen;
  // Only the "cipher" member of a "state" object is handed over, decoded. A refusal from the
  // callback fails the parse, and the second callback clears what was seen when a repeated "state"
  // starts over.
  const LargeText large{"state", "cipher",
                        [&seen](std::string_view text) -> Status {
                          if (text == "refuse") return Fail("refused");
                          seen.emplace_back(text);
                          return {};
                        },
                        [&seen] { seen.clear(); }};
  std::string text = R"({"cipher":"top","state":{"nonce":"n","cipher":"a\/b\u0041","x":{"cipher":"deep"}},"z":"\u00e9"})";
  auto v = ParseInPlace(std::span<char>(text), ReadMode::kExact, large);
  ASSERT_TRUE(v.has_value()) << v.error().text();
  // Only the named member of the named object is handed over, escapes
  // decoded; everything else is built as Parse builds it.
  EXPECT_EQ(seen, std::vector<std::string>{"a/bA"});
  // The handed-over member stays in the value as null; the top-level "cipher" and the nested
  // x.cipher are built as usual. Canonical sorts "cipher" before "nonce".
  EXPECT_EQ(Canonical(*v), R"({"cipher":"top","state":{"cipher":null,"nonce":"n","x":{"cipher":"deep"}},"z":"é"})");

  // A member that is not a text is built; the sink's refusal and a NUL
  // before the end fail as they would for Parse.
  // A repeated object starts over: the text of the one before no longer counts.
  std::string repeated = R"({"state":{"cipher":"first"},"state":{"nonce":"n"}})";
  // The second "state" has no cipher, yet seen is empty: the start-over cleared "first".
  ASSERT_TRUE(ParseInPlace(std::span<char>(repeated), ReadMode::kExact, large).has_value());
  EXPECT_TRUE(seen.empty());
  std::string number = R"({"state":{"cipher":5}})";
  // A number is not text, so it is built and kept instead of being replaced by null.
  EXPECT_EQ(Canonical(ParseInPlace(std::span<char>(number), ReadMode::kExact, large).value()), R"({"state":{"cipher":5}})");
  std::string refused = R"({"state":{"cipher":"refuse"}})";
  EXPECT_EQ(ParseInPlace(std::span<char>(refused), ReadMode::kExact, large).error().text(), "refused");
  using namespace std::string_literals;
  std::string nul = "{\"state\":{}}\0{}"s;
  EXPECT_FALSE(ParseInPlace(std::span<char>(nul), ReadMode::kExact, large).has_value());
}

TEST(JsonReaderTest, ScanMembersReadsOnlyTheTopLevelMembersAskedFor) {
  const std::string_view keys[] = {"text", "group", "title"};
  std::vector<std::string> seen;
  // The callback gets the index into keys and the decoded text, or nullptr when the member's value
  // is not a string.
  const auto scan = [&](std::string_view text) {
    seen.clear();
    return ScanMembers(text, keys, [&](size_t key, const std::string_view* value) {
      seen.push_back(std::string(keys[key]) + "=" + (value == nullptr ? "(not text)" : std::string(*value)));
    });
  };
  ASSERT_TRUE(scan(R"({"a":{"text":"nested"},"group":["x"],"text":"caf\u00e9","n":1,"title":null})"));
  // The nested "text" under "a" is skipped, and "n" was not asked for. Callbacks come in document
  // order (group, text, title), not in the order of keys, and a null counts as not text.
  EXPECT_EQ(seen, (std::vector<std::string>{"group=(not text)", "text=café", "title=(not text)"}));
  // A value that is not an object gives no callbacks but still succeeds; truncated text fails.
  ASSERT_TRUE(scan(R"("text")"));
  EXPECT_TRUE(seen.empty());
  EXPECT_FALSE(scan(R"({"text":)"));
}

TEST(JsonReaderTest, HostileNestingIsAnErrorNotACrash) {
  // Unclosed brackets fail, and once closed the error is the nesting one, while exactly kMaxDepth
  // levels parse.
  std::string deep(100000, '[');
  EXPECT_FALSE(Parse(deep).has_value());
  deep += std::string(100000, ']');
  auto r = Parse(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "json: nesting too deep");
  std::string ok(kMaxDepth, '[');
  ok += std::string(kMaxDepth, ']');
  EXPECT_TRUE(Parse(ok).has_value());
}

TEST(JsonReaderTest, ParseMembersKeepsOnlyNamedMembersWithinTheBudget) {
  constexpr std::string_view kKept[] = {"a", "b"};
  // Only the top-level "a" and "b" are kept, with a budget of 6 values. In the first case x's
  // nested "a" and "b" are dropped; a top-level array is kept whole; and skipped members must
  // still be well formed and within the depth limit. The kept values in the first case fit the
  // budget, while six numbers, their array and the object exceed it. Offset 14 is the ']' that
  // follows the trailing comma.
  const ReadLimits limits{kKept, 6};
  const struct {
    std::string text;
    std::string want;  // canonical form, or the error text
  } cases[] = {
      {R"({"a":[1,2],"x":{"a":[[[]]],"b":"s"},"b":"t","y":9})", R"({"a":[1,2],"b":"t"})"},
      {R"({"x":[],"y":{}})", "{}"},
      {R"([{"x":1},2])", R"([{"x":1},2])"},
      {R"({"a":[1,2,3,4,5,6]})", "json: too many values"},
      {R"({"a":1,"x":[)" + std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']') + "]}", "json: nesting too deep"},
      {R"({"a":1,"x":[1,]})", "json: Invalid value. at offset 14"},
  };
  for (const auto& c : cases) {
    auto v = ParseMembers(c.text, ReadMode::kExact, limits);
    EXPECT_EQ(v ? Canonical(*v) : v.error().text(), c.want) << c.text;
  }
}

TEST(JsonReaderTest, RepeatedKeyKeepsTheLastValue) {
  EXPECT_EQ(Canonical(Parse(R"({"a":1,"a":2})").value()), R"({"a":2})");
}

TEST(JsonValueTest, DeepValueIsDroppedWithoutRecursion) {
  Value v;
  // Two hundred thousand nested arrays; dropping them all at once must not recurse level by level.
  for (int i = 0; i < 200000; ++i) {
    Array wrapper;
    wrapper.push_back(std::move(v));
    v = Value(std::move(wrapper));
  }
  v = Value();  // must not overflow the stack
  SUCCEED();
}

TEST(JsonFieldsTest, TypedMembersRefuseWrongTypesAndIgnoreTheRest) {
  // "big":1e3 equals 1000 but its text is not a plain integer, so the int64 Get refuses it, and
  // the null in "list" reads as an empty string.
  Value v = Parse(R"({"s":"x","b":true,"n":42,"big":1e3,"list":["a",null],"o":{"k":1},"nul":null,"extra":1})").value();
  auto fields = Fields::Of(v).value();
  std::string s = "keep";
  bool b = false;
  int64_t n = 0;
  std::vector<std::string> list;
  Object o;
  ASSERT_TRUE(fields.Get("s", s).has_value());
  ASSERT_TRUE(fields.Get("b", b).has_value());
  ASSERT_TRUE(fields.Get("n", n).has_value());
  ASSERT_TRUE(fields.Get("list", list).has_value());
  ASSERT_TRUE(fields.Get("o", o).has_value());
  EXPECT_EQ(s, "x");
  EXPECT_TRUE(b);
  EXPECT_EQ(n, 42);
  EXPECT_EQ(list, (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(o.size(), 1u);

  std::string untouched = "keep";
  EXPECT_TRUE(fields.Get("nul", untouched).has_value());
  EXPECT_TRUE(fields.Get("missing", untouched).has_value());
  EXPECT_EQ(untouched, "keep");

  EXPECT_FALSE(fields.Get("s", b).has_value());
  EXPECT_FALSE(fields.Get("b", s).has_value());
  EXPECT_FALSE(fields.Get("big", n).has_value());
  EXPECT_FALSE(fields.Get("o", list).has_value());
  // A string cannot be read as a record, while null reads as an empty one.
  EXPECT_FALSE(Fields::Of(Value("x")).has_value());
  EXPECT_TRUE(Fields::Of(Value()).has_value());
}

TEST(JsonFieldsTest, Int64RangeIsExact) {
  // The range is exact at both ends: INT64_MIN parses, INT64_MAX plus one fails, and "1.0" and ""
  // fail.
  EXPECT_EQ(ParseInt64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_FALSE(ParseInt64("9223372036854775808").has_value());
  EXPECT_FALSE(ParseInt64("1.0").has_value());
  EXPECT_FALSE(ParseInt64("").has_value());
}

TEST(RawTextTest, RawMemberIsTheTopLevelValueAsWritten) {
  // Spaces around the value are dropped but kept inside it, and a '}' inside a string does not end
  // it. The "id" nested under "a" is not a top-level match, and a repeated key gives the last
  // value.
  const std::string text = R"({"a":{"id":0}, "id" : [ 1, {"x":"}"} ] ,"z":1})";
  EXPECT_EQ(RawMember(text, "id"), R"([ 1, {"x":"}"} ])");
  EXPECT_EQ(RawMember(text, "z"), "1");
  EXPECT_EQ(RawMember(text, "missing"), std::nullopt);
  EXPECT_EQ(RawMember(R"({"id":"a","id":"b"})", "id"), R"("b")");
  EXPECT_EQ(RawMember(R"({"id":{}})", "id"), "{}");
}

TEST(RawTextTest, CompactStandardKeepsOrderAndEscapesLikeTheStandardWriter) {
  EXPECT_EQ(CompactStandard(" { \"b\" : [ 1 , 2 ] , \"a\" : \"x <y> & \\\" z\" } "),
            R"({"b":[1,2],"a":"x \u003cy\u003e \u0026 \" z"})");
  EXPECT_EQ(CompactStandard("\"\xe2\x80\xa9\xc3\xa9\xff\""), R"("\u2029é\ufffd")");
}


TEST(CanonicalTextTest, SplicedObjectIsWhatChangingTheReadObjectWrites) {
  // Each object is changed the same way: "fileKey" out, "localAvailable"
  // and "sourceDeviceInfo" in (replacing members of those keys).
  const std::string_view removed[] = {"fileKey"};
  // The added members are in ascending key order, as AppendSplicedObject requires;
  // "localAvailable" replaces the false already present and "sourceDeviceInfo" replaces the 7.
  const SplicedMember added[] = {{"localAvailable", "true"}, {"sourceDeviceInfo", R"({"id":"d"})"}};
  const std::string_view objects[] = {
      "{}",
      R"({"fileKey":"k"})",
      R"({"a":1,"fileKey":"k","z":[{"}":"]"},"\"{["]})",
      R"({"localAvailable":false,"sourceDevice":"x","sourceDeviceInfo":7,"type":"text"})",
      R"({"id":"c","parts":[{"id":"p","size":40}],"text":"a\\\"b\u2028","zz":null})",
      // Keys with escapes sort by their decoded bytes.
      R"({"\u0001":1,"local\"x":2,"localA\\":3,"localAvailablf":4,"sourceDeviceInfo\u0000":5})",
      R"({"favourite":true,"group":"g","ocrText":"é\ufffd","title":"t"})",
  };
  for (std::string_view object : objects) {
    Value expected = Parse(object).value();
    expected.as_object().erase("fileKey");
    expected.Set("localAvailable", true);
    expected.Set("sourceDeviceInfo", Parse(added[1].value).value());
    const std::string canonical = Marshal(Parse(object).value()).value();
    std::string spliced;
    AppendSplicedObject(spliced, canonical, removed, added);
    EXPECT_EQ(spliced, Marshal(expected).value()) << object;
  }
}

TEST(CanonicalTextTest, KeptAsItIsOnlyWhenWritingItAgainGivesTheSameText) {
  const struct {
    std::string text;
    bool canonical;
  } cases[] = {
      {R"({"a":1,"b":[true,null,false,"x"],"c":{}})", true},
      {R"({"b":1,"a":2})", false},
      {R"({"a":1,"a":2})", false},
      {R"({ "a":1})", false},
      {R"([1,])", false},
      {R"("\/")", false},
      {R"("\u0041")", false},
      {R"("\u001f\n\t\"\\")", true},
      {R"("\u001F")", false},
      {R"("\u000a")", false},
      {R"("\u2028")", true},
      {"\"\xe2\x80\xa8\"", false},
      // U+FFFD as a character is kept; as an escape it stood for an invalid
      // byte and reads back as the character.
      {"\"\xef\xbf\xbd\"", true},
      {R"("\ufffd")", false},
      {"\"a\xff\"", false},
      {"\"a\x01\"", false},
      {R"(1.50)", true},
      {R"(-0)", true},
      {R"(1E+5)", true},
      {R"(01)", false},
      {R"(-)", false},
      {R"(1.)", false},
      {R"(tru)", false},
      // Keys in the byte order of their decoded bytes.
      {"{\"z\":2,\"\xc3\xa9\":1}", true},
      {"{\"\xc3\xa9\":1,\"z\":2}", false},
      {R"({"\"":1,"a":2})", true},
      {R"({"a":1,"\\":2})", false},
      {R"("unterminated)", false},
  };
  for (const auto& c : cases) {
    const auto length = CanonicalValueLength(c.text, kMaxDepth);
    // Comparing with the full size also refuses text that only begins with a canonical value; each
    // accepted text must come back unchanged after Parse and Canonical.
    EXPECT_EQ(length == c.text.size(), c.canonical) << c.text;
    if (!c.canonical) continue;
    EXPECT_EQ(Canonical(Parse(c.text).value()), c.text);
  }
  // The length is the first value's, and nesting is bounded.
  EXPECT_EQ(CanonicalValueLength(R"({"a":[1]},"b")", kMaxDepth), 9u);
  EXPECT_FALSE(CanonicalValueLength("[[[1]]]", 2).has_value());
  EXPECT_TRUE(CanonicalValueLength("[[[1]]]", 3).has_value());
}

}  // namespace
}  // namespace qb::json
