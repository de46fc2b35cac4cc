/*
 * Checks how a library that is loaded on demand resolves a function: the candidates are tried in
 * order, the first that loads is used, and a failure gives null plus a text naming the library or
 * the function.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/lazy_library.hpp"

namespace velm::platform {
namespace {

using ::testing::HasSubstr;

void* RealAddress(const wchar_t* library, const char* symbol) {
  return reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(library), symbol));
}

TEST(WindowsLazyLibraryTest, FindsAFunctionOfTheFirstLibraryThatLoads) {
  LazyLibrary library({"velm-no-such-library.dll", "kernel32.dll"});
  void* found = library.Find("GetCurrentProcessId");
  ASSERT_NE(found, nullptr) << library.LoadError();
  EXPECT_EQ(found, RealAddress(L"kernel32.dll", "GetCurrentProcessId"));
}

TEST(WindowsLazyLibraryTest, ALibraryThatCannotBeLoadedFindsNothingAndSaysWhich) {
  LazyLibrary library({"velm-no-such-library.dll"});
  EXPECT_EQ(library.Find("GetCurrentProcessId"), nullptr);
  EXPECT_THAT(library.LoadError(), HasSubstr("velm-no-such-library.dll could not be loaded: "));
}

TEST(WindowsLazyLibraryTest, AMissingFunctionIsNamed) {
  LazyLibrary library({"kernel32.dll"});
  EXPECT_EQ(library.Find("VelmNoSuchFunction"), nullptr);
  EXPECT_EQ(library.LoadError(), "kernel32.dll lacks VelmNoSuchFunction");
}

}  // namespace
}  // namespace velm::platform
