#include "support/fake_tools.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "support/processes.hpp"

namespace velm::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultTools[] = {"node", "yarn", "git"};

}  // namespace

FakeTools::FakeTools(fs::path binFolder, fs::path fakesFolder, fs::path program, std::string suffix)
    : bin_(std::move(binFolder)),
      fakes_(std::move(fakesFolder)),
      program_(std::move(program)),
      suffix_(std::move(suffix)) {
  fs::create_directories(bin_);
  fs::create_directories(fakes_);
  for (const char* tool : kDefaultTools) {
    Install(tool);
  }
}

// A hard link costs nothing; a copy covers a build tree on another file
// system. A symbolic link would not do: the fake locates its scripts through
// /proc/self/exe, which resolves symbolic links (and wine through the link's
// target).
void FakeTools::Install(const std::string& tool) const {
  const fs::path target = bin_ / (tool + suffix_);
  std::error_code linkFailed;
  fs::create_hard_link(program_, target, linkFailed);
  if (linkFailed) {
    fs::copy_file(program_, target, fs::copy_options::overwrite_existing);
  }
}

void FakeTools::Remove(const std::string& tool) const {
  fs::remove(bin_ / (tool + suffix_));
}

// Written aside and renamed into place, so a fake starting meanwhile reads the
// old script or the new one, never half of one.
void FakeTools::Script(const std::string& tool, const std::vector<FakeRule>& rules) const {
  const fs::path target = fakes_ / (tool + ".json");
  const fs::path draft = fakes_ / (tool + ".json.draft");
  {
    std::ofstream out(draft, std::ios::trunc);
    out << nlohmann::json(FakeScript{rules}).dump(2);
    if (!out.flush()) {
      throw std::runtime_error("cannot write " + draft.string());
    }
  }
  fs::rename(draft, target);
}

std::vector<CallRecord> FakeTools::Calls() const {
  std::vector<CallRecord> records;
  std::ifstream log(CallLog());
  std::string line;
  for (int number = 1; std::getline(log, line); ++number) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_discarded()) {
      ADD_FAILURE() << "line " << number << " of " << CallLog() << " is not JSON: " << line;
      continue;
    }
    records.push_back(parsed.get<CallRecord>());
  }
  return records;
}

std::vector<CallRecord> FakeTools::Calls(const std::string& tool) const {
  std::vector<CallRecord> records = Calls();
  std::erase_if(records, [&](const CallRecord& record) { return record.tool != tool; });
  return records;
}

// Under wine every Windows program is the wine loader, named after the
// Windows program it runs.
bool FakeTools::RunsOneOfOurs(pid_t pid, const std::string& tool) const {
  const std::string proc = "/proc/" + std::to_string(pid);
  if (!suffix_.empty()) {
    std::string name;
    std::getline(std::ifstream(proc + "/comm"), name);
    return name == tool + suffix_;
  }
  std::error_code unreadable;
  const fs::path program = fs::read_symlink(proc + "/exe", unreadable);
  return !unreadable && program.parent_path() == bin_;
}

void FakeTools::KillLeftovers() const {
  for (const CallRecord& record : Calls()) {
    for (const pid_t pid : {record.pid, record.grandchildPid}) {
      if (IsAlive(pid) && RunsOneOfOurs(pid, record.tool)) {
        kill(pid, SIGKILL);
      }
    }
  }
}

}  // namespace velm::testing
