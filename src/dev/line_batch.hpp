#pragma once
// Lines kept back to be printed together: one write for many whole lines
// instead of a system call per line, while each line stays in one piece.
#include <cstddef>
#include <string>
#include <string_view>

namespace velm::dev {

class LineBatch {
 public:
  // Keeps one line made of `parts`.
  template <class... Parts>
  void Add(const Parts&... parts) {
    (text_.append(parts), ...);
    text_ += '\n';
  }
  [[nodiscard]] bool Empty() const { return text_.empty(); }
  [[nodiscard]] bool Full() const { return text_.size() >= kFullBytes; }
  // The lines, each ending in a line feed.
  [[nodiscard]] std::string_view Text() const { return text_; }
  void Clear() { text_.clear(); }

 private:
  static constexpr std::size_t kFullBytes = 64 * 1024;
  std::string text_;
};

}  // namespace velm::dev
