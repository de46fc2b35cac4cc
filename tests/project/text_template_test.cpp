// The double-brace templates of ".npmrc" and ".yarnrc.yml".
#include "project/text_template.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velm::project {
namespace {

// Feeds small templates to RenderTextTemplate, with this one field as the data, and compares the
// rendered text or the whole error message. The supported form is a single field or a comment
// between double braces, with optional trim markers; the error table lists constructs such as
// pipelines, functions and keywords that are refused by name. The template's name, the first
// argument, appears near the front of the errors.
const TemplateData kData = {{"Registry", "https://registry.test/npm/"}};

struct Case {
  std::string text;
  std::string expected;  // the output, or the error's text
};

TEST(TextTemplateTest, RendersTextFieldsTrimMarkersAndComments) {
  const Case cases[] = {
      {"", ""},
      {"plain text, } and }} and {single} braces\n", "plain text, } and }} and {single} braces\n"},
      {"registry={{.Registry}}\n", "registry=https://registry.test/npm/\n"},
      {"npmRegistryServer: \"{{ .Registry }}\"\n", "npmRegistryServer: \"https://registry.test/npm/\"\n"},
      {"a={{\t.Registry\n}} b={{.Registry}}", "a=https://registry.test/npm/ b=https://registry.test/npm/"},
      {"a  \n\t {{- .Registry -}} \n  b", "ahttps://registry.test/npm/b"},
      {"a {{- .Registry}} b", "ahttps://registry.test/npm/ b"},
      {"a {{.Registry -}} \r\n b", "a https://registry.test/npm/b"},
      {"a{{/* note {{ }} */}}b", "ab"},
      {"a\n{{- /* multi\nline */ -}}\nb", "ab"},
      {"a {{ /* spaced */ }} b", "a  b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> rendered = RenderTextTemplate("npmrc", c.text, kData);
    ASSERT_TRUE(rendered.has_value()) << rendered.error().Text();
    EXPECT_EQ(*rendered, c.expected);
  }
}

TEST(TextTemplateTest, NamesTheTemplateAndLineOfEveryError) {
  const Case cases[] = {
      {"a\nb\nregistry={{.Registy}}\n", "template: yarnrc:3: unknown field \".Registy\""},
      {"x\n{{ .Registry\n", "template: yarnrc:2: unclosed action"},
      {"{{ .Registry }\n{{ .Registry }}", "template: yarnrc:1: unclosed action"},
      {"\n{{/* never closed }}", "template: yarnrc:2: unclosed comment"},
      {"{{/* note */ x}}", "template: yarnrc:1: comment ends before closing delimiter"},
      {"ok\n{{}}", "template: yarnrc:2: unexpected \"}}\" in empty action"},
      {"{{- -}}", "template: yarnrc:1: unexpected \"}}\" in empty action"},
      {"{{ .Registry | urlquery }}", "template: yarnrc:1: pipelines are not supported"},
      {"{{ printf \"%s\" .Registry }}", "template: yarnrc:1: function \"printf\" is not supported"},
      {"{{ if .Registry }}x{{ end }}", "template: yarnrc:1: keyword \"if\" is not supported"},
      {"{{ range .Registry }}", "template: yarnrc:1: keyword \"range\" is not supported"},
      {"{{ $r := .Registry }}", "template: yarnrc:1: variables are not supported"},
      {"{{ \"text\" }}", "template: yarnrc:1: constants are not supported"},
      {"{{-3}}", "template: yarnrc:1: constants are not supported"},
      {"{{ true }}", "template: yarnrc:1: constants are not supported"},
      {"{{ (.Registry) }}", "template: yarnrc:1: parenthesised expressions are not supported"},
      {"{{ .Registry.Host }}", "template: yarnrc:1: field chains are not supported"},
      {"{{ .Registry \"x\" }}", "template: yarnrc:1: arguments after .Registry are not supported"},
      {"{{ . }}", "template: yarnrc:1: a field name must follow the dot, as in .Registry"},
      {"{{ .Registry-}}", "template: yarnrc:1: arguments after .Registry are not supported"},
      {"{{ \x1b[2J }}", "template: yarnrc:1: unexpected byte 0x1b in action"},
      {"{{ } }}", "template: yarnrc:1: unexpected \"}\" in action"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<std::string> rendered = RenderTextTemplate("yarnrc", c.text, kData);
    ASSERT_FALSE(rendered.has_value()) << *rendered;
    EXPECT_EQ(rendered.error().Text(), c.expected);
  }
}

TEST(TextTemplateTest, RefusesOversizedTemplatesBeforeReadingThem) {
  // One byte over the limit: 1048577 against 1048576. Dropping a byte with substr(1) below lands
  // exactly on the limit, which is still accepted.
  const std::string huge(kMaxTemplateBytes + 1, 'x');
  Result<std::string> rendered = RenderTextTemplate("npmrc", huge, kData);
  ASSERT_FALSE(rendered.has_value());
  EXPECT_EQ(rendered.error().Text(), "template: npmrc: larger than 1048576 bytes");
  EXPECT_TRUE(RenderTextTemplate("npmrc", huge.substr(1), kData).has_value());
}

}  // namespace
}  // namespace velm::project
