#include "project/json_writer.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

namespace velm::project {

const Error JsonTooDeepError(fmt::format("JSON document is nested deeper than {} levels", kMaxJsonDepth));
const Error JsonNotUtf8Error("JSON text is not valid UTF-8");
const Error JsonNotAValueError("not a JSON value");

namespace {

using Json = nlohmann::json;

constexpr std::string_view kIndent = "  ";

// Writes a document without recursing: the containers being written are a
// stack of positions, so the depth a document can reach is a number we
// check, not a property of the thread's stack.
class Writer {
 public:
  Result<std::string> Write(const Json& document) {
    if (Status opened = WriteValue(document); !opened) {
      return Fail(opened.error());
    }
    while (!open_.empty()) {
      if (Status advanced = Advance(); !advanced) {
        return Fail(advanced.error());
      }
    }
    out_ += '\n';
    return std::move(out_);
  }

 private:
  struct Position {
    const Json* container;
    Json::const_iterator next;
  };

  // Writes the next member of the innermost open container, or closes it.
  Status Advance() {
    Position& top = open_.back();
    if (top.next == top.container->cend()) {
      Close();
      return {};
    }
    out_ += top.next == top.container->cbegin() ? "\n" : ",\n";
    Indent(open_.size());
    const Json::const_iterator member = top.next++;
    if (top.container->is_object()) {
      if (Status key = WriteScalar(Json(member.key())); !key) {
        return key;
      }
      out_ += ": ";
    }
    // `top` may dangle from here on: WriteValue can open a container.
    return WriteValue(*member);
  }

  Status WriteValue(const Json& value) {
    if (!value.is_structured()) {
      return WriteScalar(value);
    }
    if (open_.size() >= kMaxJsonDepth) {
      return Fail(JsonTooDeepError);
    }
    if (value.empty()) {
      out_ += value.is_object() ? "{}" : "[]";
      return {};
    }
    out_ += value.is_object() ? '{' : '[';
    open_.push_back({&value, value.cbegin()});
    return {};
  }

  // nlohmann writes scalars without recursing; its escaping is JSON's own
  // (no markup escapes), and ensure_ascii off keeps UTF-8 as it is.
  Status WriteScalar(const Json& scalar) {
    if (scalar.is_discarded()) {
      return Fail(JsonNotAValueError);
    }
    try {
      out_ += scalar.dump(-1, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
      return Fail(JsonNotUtf8Error);
    }
    return {};
  }

  void Close() {
    const bool object = open_.back().container->is_object();
    open_.pop_back();
    out_ += '\n';
    Indent(open_.size());
    out_ += object ? '}' : ']';
  }

  void Indent(std::size_t levels) {
    for (std::size_t level = 0; level < levels; ++level) {
      out_ += kIndent;
    }
  }

  std::string out_;
  std::vector<Position> open_;
};

}  // namespace

// Object keys come out in byte order without sorting here: nlohmann::json
// keeps members in a std::map<std::string, ...>, whose order is that of
// std::char_traits<char>::compare, i.e. unsigned bytes.
Result<std::string> JSONMarshal(const nlohmann::json& document) {
  return Writer().Write(document);
}

}  // namespace velm::project
