#pragma once
// Facts about the machine that a usage session records.
#include <cstdint>
#include <string>
#include <string_view>

namespace velm::analytics {

// A byte count as a short size: "0B", "1.5K", "16G" (units E P T G M K B of
// powers of 1024, one digit after the point, a trailing ".0" dropped).
std::string ShortSize(std::uint64_t bytes);

// The machine's total memory as a short size; "0B" when it cannot be told.
std::string getSystemMemory();

struct LocaleParts {
  std::string Language;
  std::string Territory;
};

// "en_US.UTF-8" and "en-US" both give en and US; "de" gives de and nothing.
LocaleParts SplitLocale(std::string_view name);

// The parts of the user's locale.
LocaleParts UserLocale();

// True when the machine reports at least one battery.
bool getLaptop();

}  // namespace velm::analytics
