#pragma once
// What the switching commands show after a change: where velm now points.

namespace velm::commands {

// "Vorn is set to", "Registry is set to" and "Release channel is set to",
// each followed by the instance name or the setting itself.
void printStatusBlock();

}  // namespace velm::commands
