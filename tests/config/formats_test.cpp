// Reading and writing the configuration file formats, without any file system.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "config/store.hpp"
#include "support/text.hpp"

namespace velm::config {
namespace {

using velm::testing::Nested;
using velm::testing::Repeat;

using Settings = std::map<std::string, std::string>;

// The same four settings, written the way a user of each format would.
struct SampleCase {
  // Written without a dot, as ParseConfigText takes it; it also serves as the test's name.
  const char* extension;
  const char* text;
};

// Holds a trailing comment, a quoted text and a capitalised boolean: `True` has to come out as
// "true", while the nested port has to come out as text.
constexpr const char* kYamlSample = R"(vorn: https://vorn.example/prod   # the endpoint
channel: "next"
server:
  port: 8080
  debug: True
)";
// Shows both comment signs and the three ways to end a key: `=`, `:` and a blank. The escaped `\:`
// reads as a plain colon, and the backslash at the line end joins `ne` with `xt` after dropping
// the leading blanks, which gives "next".
constexpr const char* kPropertiesSample = R"(# comment
! another comment
vorn = https\://vorn.example/prod
channel : ne\
          xt
server.port 8080
server.debug=true
)";
// The upper-case names have to come out in lower case, and an `export` in front is not part of the
// key. This format has no groups, so the dot in SERVER.PORT is written out by hand.
constexpr const char* kDotenvSample = R"(# comment
export VORN="https://vorn.example/prod"
CHANNEL='next'   # comment
SERVER.PORT=8080
server.debug = true
)";

// Extensions that are spellings of one format share a text. The "hcl" and "tfvars" rows write the
// group differently, once as a block and once as an object value, and both have to flatten to
// server.port and server.debug.
const SampleCase kSamples[] = {
    {"json",
     R"({"vorn": "https://vorn.example/prod", "Channel": "next", "server": {"port": 8080, "debug": true}})"},
    {"toml", R"(# comment
vorn = "https://vorn.example/prod"
channel = 'next'
[server]
port = 8080
debug = true
)"},
    {"yaml", kYamlSample},
    {"yml", kYamlSample},
    {"properties", kPropertiesSample},
    {"props", kPropertiesSample},
    {"prop", kPropertiesSample},
    {"hcl", R"(/* a block
   comment */
vorn = "https://vorn.example/prod" // trailing
channel = "next"  # hash
server {
  port = 8080
  debug = true
}
)"},
    {"tfvars", R"(vorn = "https://vorn.example/prod"
channel = "next"
server = { port = 8080, debug = true }
)"},
    {"dotenv", kDotenvSample},
    {"env", kDotenvSample},
    {"ini", R"(vorn = https://vorn.example/prod
channel = "next"
; comment
[Server]
port = 8080
# comment
debug = true
)"},
};

class ConfigSampleTest : public ::testing::TestWithParam<SampleCase> {};

TEST_P(ConfigSampleTest, EveryFormatGivesTheSameFlatKeys) {
  // Groups are joined to their keys with a dot, `Channel` and `Server` lose their capitals, and
  // the number and the boolean arrive as plain text.
  const Settings expected = {
      {"vorn", "https://vorn.example/prod"},
      {"channel", "next"},
      {"server.port", "8080"},
      {"server.debug", "true"},
  };
  const auto parsed = ParseConfigText(GetParam().text, GetParam().extension);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(*parsed, expected);
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique,
// which the bare extensions satisfy.
INSTANTIATE_TEST_SUITE_P(Formats, ConfigSampleTest, ::testing::ValuesIn(kSamples),
                         [](const auto& testInfo) { return std::string(testInfo.param.extension); });

// Corners of the hand-written readers, and the value forms of the others.
struct ValueCase {
  const char* name;
  const char* extension;
  // C++ escapes come on top of the format's own: "C:\\\\temp" here is `C:\\temp` in the file and
  // `C:\temp` once read.
  const char* text;
  // In the flattened form, so a label or section becomes part of it: `provider "aws" { region =
  // ... }` is looked up as provider.aws.region.
  const char* key;
  // Text whatever the type in the file: a null is empty, and a list is one value holding its own
  // notation.
  const char* expected;
};

// An even run of backslashes at a line end is escaped backslashes and no continuation, so after `a
// = x\\` the next line still gives `b` its own value. In dotenv a `#` starts a comment only
// outside quotes and after a blank, so `A=b#c` keeps all of "b#c". In INI the `token` under `[s]`
// belongs to that section and does not replace the one above it. The unicode escape 00e9 becomes
// the two UTF-8 bytes c3 a9.
const ValueCase kValueCases[] = {
    {"PropertiesEscapedSeparatorInKey", "properties", "a\\=b = c=d", "a=b", "c=d"},
    {"PropertiesUnicodeEscape", "properties", "greeting = caf\\u00e9", "greeting", "caf\xc3\xa9"},
    {"PropertiesEscapedBackslash", "properties", "path = C:\\\\temp", "path", "C:\\temp"},
    {"PropertiesEvenBackslashesDoNotContinue", "properties", "a = x\\\\\nb = y", "b", "y"},
    {"PropertiesKeyWithoutValue", "properties", "lonely", "lonely", ""},
    {"PropertiesCommentLineDoesNotContinue", "properties", "# note \\\nb = y", "b", "y"},
    {"DotenvHashInsideQuotes", "env", "A=\"x # kept\" # dropped", "a", "x # kept"},
    {"DotenvHashWithoutBlank", "env", "A=b#c", "a", "b#c"},
    {"DotenvEscapedNewline", "env", "A=\"line\\nnext\"", "a", "line\nnext"},
    {"DotenvSingleQuotesAreLiteral", "env", "A='no\\nescape'", "a", "no\\nescape"},
    {"DotenvEmptyValue", "env", "A=", "a", ""},
    {"DotenvCarriageReturns", "env", "A=b\r\nC=d\r\n", "c", "d"},
    {"HclLabelledBlock", "hcl", "provider \"aws\" { region = \"eu\" }", "provider.aws.region", "eu"},
    {"HclEscapedQuote", "hcl", "a = \"say \\\"hi\\\"\"", "a", "say \"hi\""},
    {"HclNegativeNumber", "hcl", "a = -1.5e3", "a", "-1.5e3"},
    {"IniValueHoldingEquals", "ini", "url = http://x/?a=b", "url", "http://x/?a=b"},
    {"IniKeysBeforeSectionAreTopLevel", "ini", "token = t\n[s]\ntoken = u", "token", "t"},
    {"YamlQuotedBooleanStaysText", "yaml", "a: \"True\"", "a", "True"},
    {"YamlNullIsEmpty", "yaml", "a: ~", "a", ""},
    {"YamlListKeepsItsText", "yaml", "a: [1, 2]", "a", "[1, 2]"},
    {"JsonNestedNullIsEmpty", "json", R"({"a": {"b": null}})", "a.b", ""},
    {"JsonListKeepsItsText", "json", R"({"a": [1, "x"]})", "a", R"([1,"x"])"},
    {"TomlFloat", "toml", "a = 1.5", "a", "1.5"},
    {"TomlDottedKey", "toml", "a.b = 'c'", "a.b", "c"},
    {"ExtensionIsCaseInsensitive", "JSON", R"({"a": "b"})", "a", "b"},
};

class ConfigValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(ConfigValueTest, ReadsTheValue) {
  const ValueCase& c = GetParam();
  const auto parsed = ParseConfigText(c.text, c.extension);
  ASSERT_TRUE(parsed) << parsed.error().Text();
  // Checked first because at() throws on a missing key, which would hide which key was meant.
  ASSERT_TRUE(parsed->contains(c.key)) << "missing key " << c.key;
  EXPECT_EQ(parsed->at(c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Texts the reader has to refuse as a whole instead of returning the part it understood.
struct MalformedCase {
  const char* name;
  const char* extension;
  const char* text;
};

// Some rows are well-formed in their own language but have no place in a flat map of settings: a
// JSON array or YAML list at the top, or an HCL list as a value. In the bad unicode escape, G is
// not a hexadecimal digit. The last row is refused for its extension, whatever its text.
const MalformedCase kMalformed[] = {
    {"JsonTruncated", "json", R"({"a": )"},
    {"JsonNotAnObject", "json", "[1, 2]"},
    {"TomlMissingValue", "toml", "a = "},
    {"YamlUnclosedList", "yaml", "a: [1, 2"},
    {"YamlNotAMap", "yaml", "- a\n- b"},
    {"PropertiesBadUnicodeEscape", "properties", "a = \\u12G4"},
    {"HclUnclosedText", "hcl", "a = \"open"},
    {"HclUnclosedBlock", "hcl", "server {\n port = 1"},
    {"HclUnclosedComment", "hcl", "/* never closed"},
    {"HclList", "hcl", "a = [1, 2]"},
    {"HclBareWordValue", "hcl", "a = b"},
    {"DotenvNoEquals", "env", "JUSTAWORD"},
    {"DotenvUnclosedQuote", "env", "A=\"open"},
    {"DotenvTextAfterQuotes", "env", "A=\"x\" y"},
    {"IniUnclosedSection", "ini", "[section"},
    {"IniNoSeparator", "ini", "novalue"},
    {"UnknownExtension", "xml", "<a/>"},
};

class ConfigMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(ConfigMalformedTest, IsAnError) {
  // Only the refusal is pinned here, not the wording of the error.
  EXPECT_FALSE(ParseConfigText(GetParam().text, GetParam().extension));
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigMalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class ConfigRoundTripTest : public ::testing::TestWithParam<std::string> {};

// Values that a careless writer turns into something else on the way back.
TEST_P(ConfigRoundTripTest, WrittenSettingsReadBackUnchanged) {
  // Written bare, `true`, `null` and `~` could come back as other types, 0123 could lose its zero
  // as a number, and the blanks at both ends could be trimmed. A bare `#` could start a comment,
  // and the quotes around "as written" are part of the value, so a reader must not strip them.
  Settings settings = {
      {"empty", ""},
      {"boolean", "true"},
      {"null", "null"},
      {"tilde", "~"},
      {"colon", "a: b"},
      {"lines", "line\nnext"},
      {"unicode", "\xc3\xbcn\xc3\xaf"},
      {"number", "0123"},
      {"dotted.key", "v"},
      {"quote", "say \"hi\" \\o/"},
      {"apostrophe", "it's"},
      {"hash", "# not a comment"},
      {"blanks", "  both ends  "},
      {"quoted", "\"as written\""},
      {"machine-id", "3f2a"},
  };
  if (GetParam() == "ini") {
    settings.erase("lines");  // see ConfigUnwritableValueTest
  }
  // Starting from an empty text sends each key down the path for missing keys. A format may store
  // `dotted.key` as a group or as one name, as long as it reads back as the same flat key.
  const auto text = UpdateConfigText("", GetParam(), settings);
  ASSERT_TRUE(text) << text.error().Text();
  const auto parsed = ParseConfigText(*text, GetParam());
  ASSERT_TRUE(parsed) << parsed.error().Text() << "\n" << *text;
  // Compares whole maps, so a lost, renamed or additional key fails too; the written text is
  // printed to show which quoting went wrong.
  EXPECT_EQ(*parsed, settings) << *text;
}

// The list comes from the store's own code, so a format added there is tested here without a
// change. It is also why the INI exception above is decided inside the test.
INSTANTIATE_TEST_SUITE_P(Formats, ConfigRoundTripTest, ::testing::ValuesIn(SupportedExtensions()));

// A file another tool shares: velm changes its own keys (matched whatever
// their case) and adds the missing ones; everything else keeps its place,
// nesting, type and, in the line-based formats, its very text.
struct EditCase {
  const char* name;
  const char* extension;
  // The file as the other tool or its user left it.
  const char* before;
  // The complete text expected back, compared byte for byte, so blanks, quoting and line ends all
  // count.
  const char* after;
};

// JSON and TOML are laid out anew: JSON keeps its key order and appends `email`, while TOML comes
// out sorted, with `Token` ahead of `email` because capitals sort first. Both keep "8080" a text
// and 8080 a number. Line-based formats replace just the value, so `export`, comment lines and
// Windows line ends stay, and a continued properties value shrinks to one line. INI puts new keys
// above the first section, since below it they would belong to that section; server.email is
// another key and stays.
const EditCase kEdits[] = {
    {"Json", "json",
     R"({"Token": "old", "server": {"port": 8080, "debug": true, "name": "8080"}, "list": [1, "a", null], "ratio": 1.5})",
     R"({
  "Token": "t2",
  "server": {
    "port": 8080,
    "debug": true,
    "name": "8080"
  },
  "list": [
    1,
    "a",
    null
  ],
  "ratio": 1.5,
  "email": "a@b.c"
}
)"},
    {"Toml", "toml", R"(Token = "old"
ratio = 1.5
when = 1979-05-27T07:32:00Z

[server]
port = 8080
name = "8080"
)",
     R"(Token = 't2'
email = 'a@b.c'
ratio = 1.5
when = 1979-05-27T07:32:00Z

[server]
name = '8080'
port = 8080
)"},
    {"Yaml", "yaml", R"(Token: old  # comment
server:
  port: 8080
  name: "8080"
  flags: [a, b]
empty:
)",
     R"(Token: "t2"
server:
  port: 8080
  name: "8080"
  flags: [a, b]
empty: ~
email: "a@b.c"
)"},
    {"Properties", "properties", "# comment\nToken = old\nserver.port=8080\nemail : x@y.z \\\n   continued\n",
     "# comment\nToken = t2\nserver.port=8080\nemail : a@b.c\n"},
    {"Hcl", "hcl", "// comment\ntoken = \"old\" # kept\nserver {\n  port = 8080\n}",
     "// comment\ntoken = \"t2\" # kept\nserver {\n  port = 8080\n}\nemail = \"a@b.c\"\n"},
    {"Dotenv", "env", "# comment\nexport TOKEN=\"old\" # note\nSERVER_PORT=8080\n",
     "# comment\nexport TOKEN='t2'\nSERVER_PORT=8080\nEMAIL='a@b.c'\n"},
    {"DotenvWithWindowsLineEnds", "env", "A=1\r\nTOKEN=old\r\n", "A=1\r\nTOKEN='t2'\r\nEMAIL='a@b.c'\r\n"},
    {"Ini", "ini", "; comment\ntoken = old\n[server]\nport = 8080\nemail = in-section\n",
     "; comment\ntoken = t2\nemail = a@b.c\n[server]\nport = 8080\nemail = in-section\n"},
    {"IniWithSectionsOnly", "ini", "[server]\nport = 8080\n",
     "email = a@b.c\ntoken = t2\n[server]\nport = 8080\n"},
};

class ConfigEditTest : public ::testing::TestWithParam<EditCase> {};

TEST_P(ConfigEditTest, ChangesOnlyVelmsKeys) {
  // Both names are given in lower case; a file that spells one `Token` or `TOKEN` keeps its
  // spelling, and dotenv gets the missing one as EMAIL.
  const auto edited =
      UpdateConfigText(GetParam().before, GetParam().extension, {{"token", "t2"}, {"email", "a@b.c"}});
  ASSERT_TRUE(edited) << edited.error().Text();
  EXPECT_EQ(*edited, GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigEditTest, ::testing::ValuesIn(kEdits),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A file from a checkout can hold anything: nesting far past any real
// configuration is refused, never followed down the stack.
struct DepthCase {
  const char* name;
  const char* extension;
  // A function, so that a large text is built only when its test runs; the lambdas capture nothing
  // and therefore convert to a plain pointer.
  std::string (*text)();
  // Expected of reading and of updating alike.
  bool readable;
};

// The limit is 512 levels, pinned from both sides. Each part of a dotted TOML key is a level: "a"
// with 511 times ".a" has 512 parts and passes, one more fails. A table header and the key below
// it add up, 301 and 301 parts making 602. The 2,000 small arrays in one list pass, because they
// lie side by side and nest only two deep.
const DepthCase kDepths[] = {
    {"JsonArrays", "json", [] { return "{\"a\": " + Nested("[", "", "]", 80'000) + "}"; }, false},
    {"JsonObjects", "json", [] { return Nested("{\"a\": ", "1", "}", 30'000); }, false},
    {"JsonAtTheLimit", "json", [] { return Nested("{\"a\": ", "1", "}", 512); }, true},
    {"JsonPastTheLimit", "json", [] { return Nested("{\"a\": ", "1", "}", 513); }, false},
    {"YamlFlow", "yaml", [] { return "a: " + Nested("[", "", "]", 100'000); }, false},
    {"YamlBlockSequences", "yaml", [] { return "a:\n" + Repeat("- ", 100'000) + "x\n"; }, false},
    {"YamlIndentedMaps", "yaml",
     [] {
       std::string text;
       // Line i is indented by i blanks, so each `a:` lies inside the one before it, which makes
       // 1,000 levels.
       for (std::size_t i = 0; i < 1'000; ++i) {
         text += std::string(i, ' ') + "a:\n";
       }
       return text;
     },
     false},
    {"YamlAliasInsideItsAnchor", "yaml", [] { return std::string("a: &x [1, *x]\n"); }, false},
    {"YamlAliasesExpandingTenfoldSixTimes", "yaml",
     [] {
       // Nesting stays shallow here while the expanded size explodes: a0 holds ten items, a1
       // stands for a hundred, and a6 for ten million. A limit that looked only at the brackets in
       // the text would let this through.
       std::string text = "a0: &a0 [" + Repeat("x, ", 9) + "x]\n";
       for (int level = 1; level <= 6; ++level) {
         const std::string below = "*a" + std::to_string(level - 1);
         // For level 1 this gives `a1: &a1 [*a0, *a0, ...]` with ten aliases, nine from Repeat and
         // a last one without a comma.
         text += fmt::format("a{0}: &a{0} [{1}{2}]\n", level, Repeat(below + ", ", 9), below);
       }
       return text;
     },
     false},
    {"TomlDottedKey", "toml", [] { return "a" + Repeat(".a", 100'000) + " = 1\n"; }, false},
    {"TomlDottedKeyAtTheLimit", "toml", [] { return "a" + Repeat(".a", 511) + " = 1\n"; }, true},
    {"TomlDottedKeyPastTheLimit", "toml", [] { return "a" + Repeat(".a", 512) + " = 1\n"; }, false},
    {"TomlTableHeader", "toml", [] { return "[a" + Repeat(".a", 100'000) + "]\nb = 1\n"; }, false},
    {"TomlHeaderAndKeysTogether", "toml",
     [] { return "[a" + Repeat(".a", 300) + "]\nb" + Repeat(".b", 300) + " = 1\n"; }, false},
    {"TomlInlineTables", "toml", [] { return "a = " + Nested("{b = ", "1", "}", 100'000) + "\n"; }, false},
    {"TomlArrays", "toml", [] { return "a = " + Nested("[", "1", "]", 100'000) + "\n"; }, false},
    {"TomlManyFlatArraysOverLines", "toml", [] { return "a = [\n" + Repeat("[1.5, 2.5],\n", 2'000) + "]\n"; },
     true},
    {"HclBlocks", "hcl", [] { return Nested("a {\n", "b = 1\n", "}\n", 40'000); }, false},
    {"HclObjectValues", "hcl", [] { return Nested("a = {", "b = 1", "}", 40'000); }, false},
    {"HclBlocksAtTheLimit", "hcl", [] { return Nested("a {\n", "b = 1\n", "}\n", 512); }, true},
    {"HclBlocksPastTheLimit", "hcl", [] { return Nested("a {\n", "b = 1\n", "}\n", 513); }, false},
};

class ConfigDepthTest : public ::testing::TestWithParam<DepthCase> {};

TEST_P(ConfigDepthTest, NestingPastTheLimitIsBroken) {
  const std::string text = GetParam().text();
  const auto parsed = ParseConfigText(text, GetParam().extension);
  EXPECT_EQ(parsed.has_value(), GetParam().readable) << (parsed ? "" : parsed.error().Text());
  if (!parsed) {
    // The reason ends up inside a single log line when a file is ignored, so it must not bring a
    // line end of its own.
    EXPECT_EQ(parsed.error().Text().find('\n'), std::string::npos) << "a one-line reason";
  }
  // An update has to understand the old text before it can change it, so it must accept and refuse
  // exactly the texts that reading does.
  EXPECT_EQ(UpdateConfigText(text, GetParam().extension, {{"token", "t"}}).has_value(), GetParam().readable);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigDepthTest, ::testing::ValuesIn(kDepths),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

// Changes that cannot be stored without losing something, either the new value or what the file
// already holds.
struct UnwritableCase {
  const char* name;
  const char* extension;
  const char* text;
  // Passed to UpdateConfigText as they are, keys in lower case.
  Settings changes;
};

// Where `token` is a group, writing a text over it would drop `kept`; the JSON row spells it
// `Token` to show that the match ignores case here too. An INI value ends with its line, so one
// holding a line end cannot be written. The byte e9 opens a three-byte UTF-8 sequence that is
// never finished, so that value is not valid text.
const UnwritableCase kUnwritable[] = {
    {"UnknownFormat", "xml", "", {{"token", "t"}}},
    {"IniValueOfSeveralLines", "ini", "a = b\n", {{"token", "line\nnext"}}},
    {"ValueThatIsNotUtf8", "yaml", "", {{"email", "caf\xe9"}}},
    {"JsonKeyHoldingAGroup", "json", R"({"Token": {"kept": 1}})", {{"token", "t"}}},
    {"TomlKeyHoldingATable", "toml", "[token]\nkept = 1\n", {{"token", "t"}}},
    {"YamlKeyHoldingAMap", "yaml", "token:\n  kept: 1\n", {{"token", "t"}}},
    {"HclKeyHoldingABlock", "hcl", "token {\n  kept = 1\n}\n", {{"token", "t"}}},
    {"MalformedText", "json", "{", {{"token", "t"}}},
};

class ConfigUnwritableValueTest : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(ConfigUnwritableValueTest, IsAnErrorRatherThanALoss) {
  // An error leaves the caller with the old text, which it can keep on disk unchanged.
  EXPECT_FALSE(UpdateConfigText(GetParam().text, GetParam().extension, GetParam().changes));
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigUnwritableValueTest, ::testing::ValuesIn(kUnwritable),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace velm::config
