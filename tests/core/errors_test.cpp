/*
 * Checks how errors are looked up by stub and how they are compared. A lookup must give an error
 * that counts as the shared instance, not just one with the same text, and a wrapped error must
 * still match its cause. The catalogue macro is expanded over a checking macro, which tests the
 * whole table without repeating it here.
 */
#include "core/errors.hpp"

#include <gtest/gtest.h>

namespace velm::core {
namespace {

TEST(ErrorCatalogue, StubLookupGivesTheSharedInstance) {
  const std::optional<Error> found = getErrorFromStub("token-expired");
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->Is(TokenExpiredError));
  EXPECT_EQ(found->Text(), "Authentication token has expired");
  EXPECT_EQ(found->Stub(), "token-expired");
}

TEST(ErrorCatalogue, LookupIsExactAndSkipsValuesOutsideTheTable) {
  // Near misses in case and in surrounding blanks are included, so the lookup may neither trim nor
  // fold its input.
  for (const char* stub :
       {"not-vtl-folder", "cant-find-version", "Token-Expired", " token-expired", "token-expired ", ""}) {
    EXPECT_FALSE(getErrorFromStub(stub).has_value()) << '"' << stub << '"';
  }
}

TEST(ErrorCatalogue, EveryTableEntryRoundTripsThroughItsStub) {
  // Counts the entries checked, so that a table that lost some cannot pass unnoticed. Adding one
  // means raising the expected number.
  std::size_t entries = 0;
#define VELM_CHECK_ENTRY(identifier, stub, message, inTable)   \
  if (inTable) {                                               \
    ++entries;                                                 \
    const std::optional<Error> found = getErrorFromStub(stub); \
    ASSERT_TRUE(found.has_value()) << stub;                    \
    EXPECT_TRUE(found->Is(identifier)) << stub;                \
    EXPECT_EQ(found->Text(), message);                         \
  }
  VELM_ERROR_CATALOGUE(VELM_CHECK_ENTRY)
#undef VELM_CHECK_ENTRY
  EXPECT_EQ(entries, 48U);
}

TEST(ErrorCatalogue, EqualTextDoesNotMakeTheSameError) {
  // Stub and text both equal the catalogue's, yet Is must say no.
  const Error lookalike = Error::WithMessage("token-expired", "Authentication token has expired");
  EXPECT_FALSE(lookalike.Is(TokenExpiredError));
}

TEST(ErrorCatalogue, PackageNotFoundNamesThePackageAndKeepsItsCause) {
  const Error plain = PackageNotFoundError("electron");
  EXPECT_EQ(plain.Text(), "Could not find package electron");
  EXPECT_EQ(plain.Cause(), nullptr);

  const Error cause("yarn failed");
  const Error wrapped = PackageNotFoundError("electron", cause);
  EXPECT_EQ(wrapped.Text(), "Could not find package electron");
  // Is looks through the wrapper to the cause, although the text does not mention it.
  EXPECT_TRUE(wrapped.Is(cause));
}

TEST(ErrorCatalogue, StopWalkSentinel) {
  EXPECT_EQ(ErrStopWalk.Text(), "walk stopped");
}

}  // namespace
}  // namespace velm::core
