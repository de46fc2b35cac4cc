#pragma once
// What `info` tells of this installation: velm's version and settings, the
// developer's tools, the machine, the login, and whether a newer velm exists.
#include "core/app.hpp"

namespace velm::analytics {

// Waits for the run's lookup of the newest velm, which the hooks started
// afresh; its failure is shown, never fatal.
void printInstallationReport(core::App& app);

}  // namespace velm::analytics
