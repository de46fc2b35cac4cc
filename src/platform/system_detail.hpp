#pragma once
// The file readers behind system.hpp, with their roots open for tests.
#include <filesystem>
#include <optional>
#include <string>

namespace velm::platform::detail {

// Whether any power supply under `powerSupplyRoot` (one folder per supply,
// each with a "type" file) is a battery.
bool HasBatteryUnder(const std::filesystem::path& powerSupplyRoot);
// The first line of a machine-id file without surrounding blanks; nothing when
// the file is missing or blank.
std::optional<std::string> ReadHostId(const std::filesystem::path& file);

}  // namespace velm::platform::detail
