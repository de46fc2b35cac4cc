// The package name a project gets from its product name.
#include "project/product_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace velm::project {
namespace {

// Checks the two ways product names are handled. PackageNameOf turns any text up to a size limit
// into a package name, which may come out empty, while validateProductName judges typed names far
// more strictly and returns the problem, or nothing if the name is fine.
TEST(ProductNameTest, GivesThePackageNameForm) {
  struct Case {
    std::string productName;
    std::string packageName;
  };
  // Blanks, dashes, dots and slashes become one hyphen per run, so "a - - b" gives "a-b". Quotes
  // vanish without a gap, "&" and "@" become words, and underscores survive only inside the name.
  // Names with nothing usable give empty text, not an error.
  const Case cases[] = {
      {"My Product", "my-product"},
      {"  Lab  Rig 2 ", "lab-rig-2"},
      {"\t\u00a0\u3000Wide Spaces\u2003\n", "wide-spaces"},
      {"R&D", "randd"},
      {"Café Déjà Vu", "cafe-deja-vu"},
      {"Straße Ærø Łódź", "strasse-aero-lodz"},
      {"Москва", "moskva"},
      {"\"Quoted\" O'Brien\u2019s", "quoted-obriens"},
      {"Alpha\u2012Beta\u2013Gamma\u2014Delta\u2015End", "alpha-beta-gamma-delta-end"},
      {"me@home", "meathome"},
      {"dots.and/slashes\\too", "dots-and-slashes-too"},
      {"under_score keeps_", "under_score-keeps"},
      {"--_Leading and trailing_--", "leading-and-trailing"},
      {"a - - b", "a-b"},
      {"ALL CAPS 42", "all-caps-42"},
      {"", ""},
      {"   ", ""},
      {"!!! ??? ###", ""},
      {"-_-_-", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.productName);
    Result<std::string> name = PackageNameOf(c.productName);
    ASSERT_TRUE(name.has_value()) << name.error().Text();
    EXPECT_EQ(*name, c.packageName);
  }
}

TEST(ProductNameTest, ReadsBytesThatAreNotUtf8AsSymbols) {
  struct Case {
    std::string productName;
    std::string packageName;
  };
  // Stray bytes, a sequence cut short and an encoded surrogate act as separators: between words
  // they leave a hyphen, at either end nothing.
  const Case cases[] = {
      {"Bad\xff\xfeName", "bad-name"},
      {"\xc3", ""},
      {"Cut \xe2\x82", "cut"},
      {"\xed\xa0\x80surrogate", "surrogate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packageName);
    Result<std::string> name = PackageNameOf(c.productName);
    ASSERT_TRUE(name.has_value()) << name.error().Text();
    EXPECT_EQ(*name, c.packageName);
  }
}

TEST(ProductNameTest, RefusesNamesBeyondTheLimit) {
  // The letter "a" maps to itself, so a name at the limit keeps its full length; one byte more is
  // refused.
  EXPECT_EQ(PackageNameOf(std::string(kMaxProductNameBytes, 'a'))->size(), kMaxProductNameBytes);
  Result<std::string> name = PackageNameOf(std::string(kMaxProductNameBytes + 1, 'a'));
  ASSERT_FALSE(name.has_value());
  EXPECT_EQ(name.error().Text(), "the product name is longer than 65536 bytes");
}

TEST(ProductNameTest, TypedNamesHoldOnlyLettersDigitsSpacesAndHyphens) {
  for (const char* valid : {"My Product", "Lab  Rig 2", "a-b", "X"}) {
    EXPECT_FALSE(validateProductName(valid).has_value()) << valid;
  }
  // Some of these, such as "R&D", are names PackageNameOf would convert, yet they are refused when
  // typed.
  for (const char* invalid : {"my_product", "Caf\u00e9", "R&D", "dots.too", "tab\x01"}) {
    const std::optional<Error> problem = validateProductName(invalid);
    ASSERT_TRUE(problem.has_value()) << invalid;
    EXPECT_TRUE(problem->Is(core::ProductNameInvalidError)) << invalid;
  }
  // Empty input has its own error, separate from the one for forbidden characters.
  const std::optional<Error> empty = validateProductName("");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->Is(core::ProductNameRequiredError));
}

}  // namespace
}  // namespace velm::project
