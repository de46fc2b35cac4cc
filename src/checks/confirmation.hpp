#pragma once
// The question before a command overwrites the developer's files.
#include "platform/error.hpp"

namespace velm::checks {

// "This operation will overwrite files." and the question: the answer, or
// the error of a question that could not be asked (the input had ended, or
// the developer pressed Ctrl+C).
Result<bool> requestPermissionForUpgrade();

}  // namespace velm::checks
