#pragma once
// What the switching commands show after a change: where velm now points.

#include "core/app.hpp"

namespace velm::commands {

// "Vorn is set to", "Registry is set to" and "Release channel is set to",
// each followed by the instance name or the setting itself.
void printStatusBlock(core::App& app);

}  // namespace velm::commands
