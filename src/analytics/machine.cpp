/*
 * Turns raw machine facts from the platform layer into the short texts and the flag that a session
 * records. Byte counts are scaled to the largest unit that fits, and locale names are cut into
 * language and territory. Nothing here keeps state, so the functions can be called in any order.
 */
#include "analytics/machine.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/system.hpp"

namespace velm::analytics {

std::string ShortSize(std::uint64_t bytes) {
  struct Unit {
    char letter;
    int shift;
  };
  static constexpr std::array<Unit, 7> kUnits{
      {{'E', 60}, {'P', 50}, {'T', 40}, {'G', 30}, {'M', 20}, {'K', 10}, {'B', 0}}};
  // The units run from largest to smallest, so the first match is the largest that fits: 1536
  // reaches 1 << 10 but not 1 << 20, which gives K and "1.5K". Zero is below even the 1 of B and
  // matches nothing.
  const auto unit = std::find_if(kUnits.begin(), kUnits.end(), [bytes](const Unit& candidate) {
    return bytes >= (1ULL << candidate.shift);
  });
  if (unit == kUnits.end()) {
    return "0B";
  }
  std::string text =
      fmt::format("{:.1f}", static_cast<double>(bytes) / static_cast<double>(1ULL << unit->shift));
  if (text.ends_with(".0")) {
    text.resize(text.size() - 2);
  }
  text.push_back(unit->letter);
  return text;
}

std::string getSystemMemory() {
  return ShortSize(platform::TotalMemoryBytes());
}

LocaleParts SplitLocale(std::string_view name) {
  // POSIX names end in ".codeset" and "@modifier"; neither belongs to the
  // territory ("de_DE@euro" is Germany).
  std::string base(name.substr(0, name.find_first_of(".@")));
  std::replace(base.begin(), base.end(), '-', '_');
  const std::size_t languageEnd = base.find('_');
  if (languageEnd == std::string::npos) {
    return {.Language = base, .Territory = {}};
  }
  const std::size_t territoryEnd = base.find('_', languageEnd + 1);
  // With npos, substr takes the rest of the name, as for "en_US"; a second separator, as in
  // "en_US_POSIX", ends the territory at US.
  const std::size_t territoryLength =
      territoryEnd == std::string::npos ? std::string::npos : territoryEnd - languageEnd - 1;
  return {.Language = base.substr(0, languageEnd),
          .Territory = base.substr(languageEnd + 1, territoryLength)};
}

LocaleParts UserLocale() {
  return SplitLocale(platform::Locale());
}

bool getLaptop() {
  return platform::HasBattery();
}

}  // namespace velm::analytics
