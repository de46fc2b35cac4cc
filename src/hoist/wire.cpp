/*
 * Decodes the JSON bodies of the two POST routes into structs and formats a received error as one
 * line of text. Both decoders go the same way: ParseObject yields an object, the member helpers
 * check each member's type, and the required member is tested last. The first failure ends the
 * decoding, and its text is passed up unchanged.
 */
#include "hoist/wire.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json.hpp"
#include "text/printable.hpp"

namespace velm::hoist {
namespace {

using Json = nlohmann::json;

// The message a struct validator gives for a required field left empty; the
// application's tooling may show it as it stands.
Error RequiredFieldError(std::string_view structName, std::string_view field) {
  // For "analyticsWireFormat" and "Type" this reads: Key: 'analyticsWireFormat.Type' Error:Field
  // validation for 'Type' failed on the 'required' tag.
  return Error(fmt::format("Key: '{}.{}' Error:Field validation for '{}' failed on the 'required' tag",
                           structName, field, field));
}

// The body as a JSON object. A null body decodes as an empty object, so it
// fails on the required member rather than on its shape.
Result<Json> ParseObject(std::string_view body) {
  if (body.empty()) {
    return Fail("the request body is empty");
  }
  Result<Json> parsed = text::json::ParseBounded(body, kMaxJsonDepth);
  if (!parsed) {
    // The parser's text completes this sentence, so it has to read on from "the request body".
    return Fail("the request body " + parsed.error().Text());
  }
  Json& document = *parsed;
  if (document.is_null()) {
    return Json::object();
  }
  if (!document.is_object()) {
    return Fail("the request body is not a JSON object");
  }
  return document;
}

// An optional string member; null counts as absent.
Result<std::string> StringMember(const Json& object, const char* name) {
  const auto member = object.find(name);
  // Absent, null and "" all come out as empty text, so the decoders need a single empty() test for
  // a required member.
  if (member == object.end() || member->is_null()) {
    return std::string();
  }
  if (!member->is_string()) {
    return Fail(fmt::format("member \"{}\" is a {}, not a string", name, member->type_name()));
  }
  return member->get<std::string>();
}

// An optional object of strings; a null value inside counts as empty text.
Result<std::map<std::string, std::string>> StringMapMember(const Json& object, const char* name) {
  std::map<std::string, std::string> values;
  const auto member = object.find(name);
  if (member == object.end() || member->is_null()) {
    return values;
  }
  if (!member->is_object()) {
    return Fail(fmt::format("member \"{}\" is a {}, not an object of strings", name, member->type_name()));
  }
  for (const auto& [key, value] : member->items()) {
    // One unfit value fails the whole map: {"a":null,"b":"x"} gives a as empty text and b as "x",
    // while {"a":1} is refused as a number.
    if (!value.is_string() && !value.is_null()) {
      return Fail(fmt::format("a value in member \"{}\" is a {}, not a string", name, value.type_name()));
    }
    values[key] = value.is_string() ? value.get<std::string>() : std::string();
  }
  return values;
}

}  // namespace

Result<AnalyticsWireFormat> DecodeAnalytics(std::string_view body) {
  Result<Json> object = ParseObject(body);
  if (!object) {
    return Fail(object.error());
  }
  Result<std::string> type = StringMember(*object, "type");
  if (!type) {
    return Fail(type.error());
  }
  Result<std::map<std::string, std::string>> metadata = StringMapMember(*object, "metadata");
  if (!metadata) {
    return Fail(metadata.error());
  }
  // Tested after the member types, so {"metadata":5} is reported for its metadata and not for the
  // missing type.
  if (type->empty()) {
    return Fail(RequiredFieldError("analyticsWireFormat", "Type"));
  }
  return AnalyticsWireFormat{.type = std::move(*type), .metadata = std::move(*metadata)};
}

Result<WireError> DecodeWireError(std::string_view body) {
  Result<Json> object = ParseObject(body);
  if (!object) {
    return Fail(object.error());
  }
  Result<std::string> stub = StringMember(*object, "stub");
  if (!stub) {
    return Fail(stub.error());
  }
  Result<std::map<std::string, std::string>> metadata = StringMapMember(*object, "metadata");
  if (!metadata) {
    return Fail(metadata.error());
  }
  Result<std::string> error = StringMember(*object, "error");
  if (!error) {
    return Fail(error.error());
  }
  // Only the stub is required; an absent "error" passes as empty text.
  if (stub->empty()) {
    return Fail(RequiredFieldError("wireError", "Stub"));
  }
  return WireError{.stub = std::move(*stub), .metadata = std::move(*metadata), .error = std::move(*error)};
}

std::string Describe(const WireError& record) {
  std::vector<std::string> pairs;
  pairs.reserve(record.metadata.size());
  for (const auto& [key, value] : record.metadata) {
    // Keys and values both come from the request, so each is made printable before it can reach
    // the console.
    pairs.push_back(text::Printable(key) + ":" + text::Printable(value));
  }
  // Doubled braces stand for literal ones. Stub "s", metadata b=2 and a=1, and error "e" give {s
  // map[a:1 b:2] e}, sorted because std::map iterates in key order.
  return fmt::format("{{{} map[{}] {}}}", text::Printable(record.stub), fmt::join(pairs, " "),
                     text::Printable(record.error));
}

}  // namespace velm::hoist
