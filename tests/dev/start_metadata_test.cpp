// What a start records in the usage session before its child runs.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/usage.hpp"
#include "dev/environment.hpp"
#include "support/temp_folder.hpp"

namespace velm::dev {
namespace {

using velm::testing::TempFolder;
using Metadata = std::map<std::string, core::UsageValue>;

// Keeps the last value set for each key in a map, so a comparison covers the whole set of keys and
// values, but not the order or number of calls.
class MetadataSession final : public core::UsageSession {
 public:
  std::shared_ptr<core::UsageEvent> AddEvent(const std::string& /*name*/) override {
    // Events do not matter to these tests, but a caller still gets one, borrowed from core's
    // NoUsageSession.
    return core::NoUsageSession()->AddEvent("");
  }
  void SetMetadata(const std::string& key, core::UsageValue value) override {
    const std::lock_guard lock(mutex_);
    metadata_[key] = std::move(value);
  }
  [[nodiscard]] Metadata Recorded() const {
    const std::lock_guard lock(mutex_);
    return metadata_;
  }

 private:
  mutable std::mutex mutex_;
  Metadata metadata_;
};

// Expected in each case below, even without a package.json. Keys are compared letter by letter, so
// a change of spelling has to be made on both sides.
const Metadata kReportedInKeys = {
    {"window-manager:reported-in-immmediate", false},  {"transport-manager:reported-in-immmediate", false},
    {"application:reported-in-immmediate", false},     {"window-manager:reported-in-deferred", false},
    {"transport-manager:reported-in-deferred", false}, {"application:reported-in-deferred", false},
};

// The first argument is a copy, so kReportedInKeys stays as it is. Where a key occurs in both
// maps, insert keeps the value already there.
Metadata With(Metadata metadata, const Metadata& more) {
  metadata.insert(more.begin(), more.end());
  return metadata;
}

TEST(StartMetadataTest, TemplateFactsWhenReadableAndTheSixReportedInKeysAlways) {
  struct Case {
    const char* name;
    const char* packageJson;  // null: no file
    Metadata recorded;
  };
  // An object that lacks a fact, or holds it as something other than text, still gets the key with
  // an empty string: version 13 is a number and becomes "". A file that cannot be parsed, or is no
  // object, adds no template keys at all.
  const Case cases[] = {
      {"a project",
       R"({"vantile": {}, "templateName": "electron", "templateVersion": "12.5.0",
           "templateChannel": "next", "userID": "u-17"})",
       With(kReportedInKeys, {{"template-name", std::string("electron")},
                              {"template-version", std::string("12.5.0")},
                              {"template-channel", std::string("next")},
                              {"template-inited-by", std::string("u-17")}})},
      {"facts that are absent or not text are empty", R"({"templateName": "react", "templateVersion": 13})",
       With(kReportedInKeys, {{"template-name", std::string("react")},
                              {"template-version", std::string()},
                              {"template-channel", std::string()},
                              {"template-inited-by", std::string()}})},
      {"malformed", "{\"templateName\": ", kReportedInKeys},
      {"not an object", "[\"electron\"]", kReportedInKeys},
      {"no package.json", nullptr, kReportedInKeys},
  };
  for (const Case& c : cases) {
    // A new folder per case, so that the case with a null packageJson really has no file.
    const TempFolder project;
    if (c.packageJson != nullptr) {
      project.Write("package.json", c.packageJson);
    }
    MetadataSession session;
    recordStartMetadata(session, project.Path());
    EXPECT_EQ(session.Recorded(), c.recorded) << c.name;
  }
}

}  // namespace
}  // namespace velm::dev
