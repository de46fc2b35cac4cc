#include "text/json.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

namespace velm::text::json {

const Error TooDeepError("the JSON text is nested too deeply");
const Error NotJsonError("the text is not JSON");

namespace {

using Json = nlohmann::json;

// Follows the parse without building anything and stops it at the first
// level too deep. The library's event parser keeps its own stack, so this is
// safe at any depth.
class DepthLimit final : public nlohmann::json_sax<Json> {
 public:
  explicit DepthLimit(std::size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() override { return true; }
  bool boolean(bool /*value*/) override { return true; }
  bool number_integer(number_integer_t /*value*/) override { return true; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return true; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return true; }
  bool string(string_t& /*value*/) override { return true; }
  bool binary(binary_t& /*value*/) override { return true; }
  bool start_object(std::size_t /*members*/) override { return Enter(); }
  bool key(string_t& /*value*/) override { return true; }
  bool end_object() override { return Leave(); }
  bool start_array(std::size_t /*elements*/) override { return Enter(); }
  bool end_array() override { return Leave(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const Json::exception& error) override {
    syntaxError_ = error.what();
    return false;
  }

  [[nodiscard]] bool TooDeep() const { return tooDeep_; }
  // The parser's description without its "[json.exception...] " tag.
  [[nodiscard]] std::string SyntaxError() const {
    const std::size_t tagEnd = syntaxError_.find("] ");
    return tagEnd == std::string::npos ? syntaxError_ : syntaxError_.substr(tagEnd + 2);
  }

 private:
  bool Enter() {
    tooDeep_ = ++depth_ > maxDepth_;
    return !tooDeep_;
  }
  bool Leave() {
    --depth_;
    return true;
  }

  const std::size_t maxDepth_;
  std::size_t depth_ = 0;
  bool tooDeep_ = false;
  std::string syntaxError_;
};

// Collects the members of an object of strings; any other value, nesting
// included, stops the parse, so no depth needs bounding.
class ObjectOfStrings final : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return false; }
  bool boolean(bool /*value*/) override { return false; }
  bool number_integer(number_integer_t /*value*/) override { return false; }
  bool number_unsigned(number_unsigned_t /*value*/) override { return false; }
  bool number_float(number_float_t /*value*/, const string_t& /*text*/) override { return false; }
  bool string(string_t& value) override {
    if (!inObject_) {
      return false;
    }
    members_.insert_or_assign(std::move(key_), std::move(value));
    return true;
  }
  bool binary(binary_t& /*value*/) override { return false; }
  bool start_object(std::size_t /*members*/) override {
    if (inObject_) {
      return false;
    }
    inObject_ = true;
    return true;
  }
  bool key(string_t& value) override {
    key_ = std::move(value);
    return true;
  }
  bool end_object() override { return true; }
  bool start_array(std::size_t /*elements*/) override { return false; }
  bool end_array() override { return false; }
  bool parse_error(std::size_t /*position*/, const std::string& /*lastToken*/,
                   const Json::exception& /*error*/) override {
    return false;
  }

  std::map<std::string, std::string> Take() { return std::move(members_); }

 private:
  bool inObject_ = false;
  std::string key_;
  std::map<std::string, std::string> members_;
};

// Refuses a text that is not JSON or nests deeper than `maxDepth`, before
// any document is built from it.
Status CheckBounded(std::string_view text, std::size_t maxDepth) {
  DepthLimit limit(maxDepth);
  if (Json::sax_parse(text, &limit)) {
    return {};
  }
  if (limit.TooDeep()) {
    return Fail(Error::Wrap(fmt::format("is nested deeper than {} levels", maxDepth), TooDeepError));
  }
  return Fail(Error::Wrap("is not valid JSON: " + limit.SyntaxError(), NotJsonError));
}

template <class Document>
Result<Document> ParseChecked(std::string_view text, std::size_t maxDepth) {
  if (Status bounded = CheckBounded(text, maxDepth); !bounded) {
    return Fail(bounded.error());
  }
  Document document = Document::parse(text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) {
    return Fail(Error::Wrap("is not valid JSON", NotJsonError));
  }
  return document;
}

}  // namespace

Result<Json> ParseBounded(std::string_view text, std::size_t maxDepth) {
  return ParseChecked<Json>(text, maxDepth);
}

Result<nlohmann::ordered_json> ParseBoundedOrdered(std::string_view text, std::size_t maxDepth) {
  return ParseChecked<nlohmann::ordered_json>(text, maxDepth);
}

std::optional<std::map<std::string, std::string>> ParseObjectOfStrings(std::string_view text) {
  ObjectOfStrings collected;
  if (!Json::sax_parse(text, &collected)) {
    return std::nullopt;
  }
  return collected.Take();
}

bool NestedDeeperThan(const Json& document, std::size_t levels) {
  struct Pending {
    const Json* value;
    std::size_t level;
  };
  std::vector<Pending> pending{{&document, 1}};
  while (!pending.empty()) {
    const auto [value, level] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) {
      continue;
    }
    if (level > levels) {
      return true;
    }
    for (const Json& member : *value) {
      pending.push_back({&member, level + 1});
    }
  }
  return false;
}

}  // namespace velm::text::json
