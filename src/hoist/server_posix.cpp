// The service as the velm program serves it on Linux: from the module
// libvelm-hoist.so, opened when a hoist first starts (module.cpp).
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hoist/hoist.hpp"
#include "platform/folders.hpp"
#include "platform/lazy_library.hpp"

namespace velm::hoist {
namespace {

// Where the velm program finds the hoist's module: beside itself in a build
// folder, in ../lib/velm once installed.
std::vector<std::string> ModuleCandidates() {
  const std::optional<std::filesystem::path> folder = platform::ProgramFolder();
  if (!folder) {
    return {kModuleName};
  }
  return {(*folder / kModuleName).string(), (*folder / ".." / "lib" / "velm" / kModuleName).string()};
}

}  // namespace

Server LoadedServer() {
  // Never unloaded: the hoist's thread runs in it until the process ends.
  static auto* const module = new platform::LazyLibrary(ModuleCandidates());
  static const auto serve = reinterpret_cast<ModuleEntry>(module->Find(kModuleEntry));
  if (serve == nullptr) {
    static const std::string why = module->LoadError();
    return [](int /*port*/, std::shared_ptr<core::UsageSession> /*session*/) {
      return Status(Fail("the hoist cannot be loaded: " + why));
    };
  }
  return [](int port, std::shared_ptr<core::UsageSession> session) {
    Status served;
    serve(port, &session, &served);
    return served;
  };
}

}  // namespace velm::hoist
