// Reading and writing the configuration file formats, without any file system.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/config.hpp"

namespace velm::core::config {
namespace {

using Settings = std::map<std::string, std::string>;

// The same four settings, written the way a user of each format would.
struct SampleCase {
  const char* extension;
  const char* text;
};

// The raw string reaches the reader as written. The trailing comment and the quotes must go, the
// colon and slashes inside the URL must stay, and the capitalised True has to come out as the text
// true.
constexpr const char* kYamlSample = R"(vorn: https://vorn.example/prod   # the endpoint
channel: "next"
server:
  port: 8080
  debug: True
)";
// Three separators are used here: an equals sign, a colon and a plain blank. The backslash in
// https\: is dropped, and the one after ne joins the next line without its leading blanks, so
// channel reads as next.
constexpr const char* kPropertiesSample = R"(# comment
! another comment
vorn = https\://vorn.example/prod
channel : ne\
          xt
server.port 8080
server.debug=true
)";
// The export prefix is dropped and keys are lowered, so SERVER.PORT becomes server.port. Blanks
// around the equals sign are accepted too.
constexpr const char* kDotenvSample = R"(# comment
export VORN="https://vorn.example/prod"
CHANNEL='next'   # comment
SERVER.PORT=8080
server.debug = true
)";

// Formats with two or three extensions share one text and get a row for each extension. Channel in
// the JSON row and [Server] in the ini row are capitalised on purpose: the expected keys are
// lower-case, so both rows fail if a reader keeps the case.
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

// The whole map is compared, so a stray key, such as one read out of a comment, fails the test
// just as a missing one does.
TEST_P(ConfigSampleTest, EveryFormatGivesTheSameFlatKeys) {
  const Settings expected = {
      {"vorn", "https://vorn.example/prod"},
      {"channel", "next"},
      {"server.port", "8080"},
      {"server.debug", "true"},
  };
  const auto parsed = ParseConfigText(GetParam().text, GetParam().extension);
  // An assertion rather than an expectation, because the next line dereferences the result.
  ASSERT_TRUE(parsed) << parsed.error().Text();
  EXPECT_EQ(*parsed, expected);
}

// The extension becomes the test's name, so it has to be unique in the table and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ConfigSampleTest, ::testing::ValuesIn(kSamples),
                         [](const auto& testInfo) { return std::string(testInfo.param.extension); });

// Corners of the hand-written readers, and the value forms of the others.
struct ValueCase {
  const char* name;
  const char* extension;
  const char* text;
  // The flat, lower-case key: nested names are joined by dots, as in provider.aws.region for a
  // labelled HCL block.
  const char* key;
  const char* expected;
};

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
  // Checked before at(), which would throw on a missing key and hide which one it was.
  ASSERT_TRUE(parsed->contains(c.key)) << "missing key " << c.key;
  EXPECT_EQ(parsed->at(c.key), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigValueTest, ::testing::ValuesIn(kValueCases),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

struct MalformedCase {
  const char* name;
  const char* extension;
  const char* text;
};

// Each text must be refused as a whole. HclList and HclBareWordValue fix a limit of the hcl
// reader: it takes neither lists nor unquoted words, whereas the YAML and JSON readers keep a list
// as its text.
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
  // Just the failure is checked, so the wording of the errors may change freely.
  EXPECT_FALSE(ParseConfigText(GetParam().text, GetParam().extension));
}

INSTANTIATE_TEST_SUITE_P(Formats, ConfigMalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

class ConfigRoundTripTest : public ::testing::TestWithParam<const char*> {};

// Values that a careless writer turns into something else on the way back.
TEST_P(ConfigRoundTripTest, WrittenSettingsReadBackUnchanged) {
  // Written without quotes, several of these would change: the reader turns a YAML ~ into empty
  // text, as YamlNullIsEmpty shows, and # would start a comment. The leading zero of 0123 must
  // survive, so it cannot be written as a number. A dotted key may be nested in the file as long
  // as it reads back flat.
  const Settings settings = {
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
      {"hash", "# not a comment"},
      {"machine-id", "3f2a"},
  };
  const auto text = SerializeConfig(settings, GetParam());
  ASSERT_TRUE(text) << text.error().Text();
  const auto parsed = ParseConfigText(*text, GetParam());
  // The written text is added to the message, since a parse error here points at what the writer
  // produced.
  ASSERT_TRUE(parsed) << parsed.error().Text() << "\n" << *text;
  EXPECT_EQ(*parsed, settings) << *text;
}

// No name generator is given, so the tests are numbered 0 to 3 in this order.
INSTANTIATE_TEST_SUITE_P(Formats, ConfigRoundTripTest, ::testing::Values("yaml", "yml", "json", "toml"));

TEST(ConfigFormatsTest, WritingAFormatVelmCannotWriteIsAnError) {
  // The four named formats can be read but not written. The empty extension stands for a file name
  // without one.
  for (const char* extension : {"ini", "env", "properties", "hcl", ""}) {
    EXPECT_FALSE(SerializeConfig({{"a", "b"}}, extension)) << extension;
  }
}

}  // namespace
}  // namespace velm::core::config
