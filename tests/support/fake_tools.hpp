#pragma once
// The fake node, yarn and git of one isolated environment: installing them,
// scripting them and reading back what they were asked to do.
#include <filesystem>
#include <string>
#include <vector>

#include "support/fake_script.hpp"

namespace velm::testing {

class FakeTools {
 public:
  // Installs `program` as node, yarn and git (each name followed by
  // `suffix`: ".exe" for Windows) into `binFolder`; scripts and the call log
  // live in `fakesFolder`, which must be binFolder/../fakes (the fakes find
  // it from their own location).
  FakeTools(std::filesystem::path binFolder, std::filesystem::path fakesFolder, std::filesystem::path program,
            std::string suffix);

  // Puts a fake under `tool`'s name into the bin folder.
  void Install(const std::string& tool) const;
  // Takes `tool` away, to see what happens when it is missing. PATH still
  // reaches /usr/bin, which may hold the real program: set PATH to
  // BinFolder() alone to hide it.
  void Remove(const std::string& tool) const;

  // Replaces `tool`'s script. Without a matching rule a fake answers like
  // the real tool's common case (versions, the origin address) and exits 0.
  void Script(const std::string& tool, const std::vector<FakeRule>& rules) const;

  // Every run of every fake so far, in the order they started.
  [[nodiscard]] std::vector<CallRecord> Calls() const;
  [[nodiscard]] std::vector<CallRecord> Calls(const std::string& tool) const;

  // Kills every recorded fake and grandchild that still runs. Only processes
  // running this environment's fakes are touched, so a reused pid is safe.
  void KillLeftovers() const;

  [[nodiscard]] const std::filesystem::path& BinFolder() const { return bin_; }
  [[nodiscard]] const std::filesystem::path& FakesFolder() const { return fakes_; }
  [[nodiscard]] std::filesystem::path CallLog() const { return fakes_ / kCallLogName; }

 private:
  [[nodiscard]] bool RunsOneOfOurs(pid_t pid, const std::string& tool) const;

  std::filesystem::path bin_;
  std::filesystem::path fakes_;
  std::filesystem::path program_;
  std::string suffix_;
};

}  // namespace velm::testing
