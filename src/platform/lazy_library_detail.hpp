#pragma once
// What each system supplies to LazyLibrary beside Open().

namespace velm::platform::detail {

// The address of `symbol` in the opened library `handle`, or null.
void* FindSymbol(void* handle, const char* symbol);

}  // namespace velm::platform::detail
