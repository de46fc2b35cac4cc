// The scriptable stand-in for node, yarn and git. Installed into an isolated
// environment's bin folder under each tool's name (node.exe and so on on
// Windows); it learns which tool it is from its name, logs the call, then
// does what the tool's script says.
//
// It finds its script and log through its own location (<root>/bin/<tool> ->
// <root>/fakes), not through the environment, because the program under test
// decides which environment its children get.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fake_script.hpp"
#include "fake_tool_system.hpp"

namespace {

namespace fs = std::filesystem;
using velm::testing::CallRecord;
using velm::testing::FakeRule;
using velm::testing::FakeScript;
using velm::testing::Grandchild;

// Distinct from any code a script would choose, so a broken harness is obvious.
constexpr int kHarnessFault = 125;

// What the real tools answer when a test has not said otherwise.
FakeRule DefaultRule(const std::string& tool, const std::vector<std::string>& args) {
  const bool askedVersion = args == std::vector<std::string>{"--version"};
  if (tool == "node" && askedVersion) {
    return {.out = "v20.11.0\n"};
  }
  if (tool == "yarn" && askedVersion) {
    return {.out = "4.1.0\n"};
  }
  if (tool == "git" && !args.empty() && args.front() == "config") {
    return {.out = "https://example.invalid/repo.git\n"};
  }
  return {};
}

FakeRule ChooseRule(const fs::path& fakes, const std::string& tool, const std::vector<std::string>& args) {
  std::ifstream file(fakes / (tool + ".json"));
  if (file) {
    const FakeScript script = nlohmann::json::parse(file).get<FakeScript>();
    for (const FakeRule& rule : script.rules) {
      if (rule.Matches(args)) {
        return rule;
      }
    }
  }
  return DefaultRule(tool, args);
}

fs::path Utf8Path(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

void WriteFiles(const std::map<std::string, std::string>& files) {
  for (const auto& [name, content] : files) {
    const fs::path path = fs::absolute(Utf8Path(name));
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }
}

int Run(int argc, char** argv) {
  namespace fake = velm::testing::fake;
  const fs::path program = fake::OwnProgram();
  const std::string tool = fake::ToolName(argc, argv);
  const std::vector<std::string> args = fake::Arguments(argc, argv);
  const fs::path fakes = program.parent_path().parent_path() / "fakes";
  if (!fs::is_directory(fakes)) {
    throw std::runtime_error("no fakes folder at " + fakes.string());
  }
  const FakeRule rule = ChooseRule(fakes, tool, args);

  const std::u8string cwd = fs::current_path().u8string();
  CallRecord record{
      .tool = tool, .args = args, .cwd = std::string(cwd.begin(), cwd.end()), .env = fake::Environment()};
  fake::DescribeProcess(record);
  // After the record has taken the signals as inherited.
  fake::HandleInterrupts(rule);
  if (rule.grandchild != Grandchild::None) {
    record.grandchildPid = fake::SpawnGrandchild(rule.grandchild);
  }
  fake::AppendLocked(
      fakes / velm::testing::kCallLogName,
      nlohmann::json(record).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");

  WriteFiles(rule.writeFiles);
  fake::WriteOut(rule.out);
  fake::WriteErr(rule.err);
  if (rule.echoesALine) {
    std::string line;
    std::getline(std::cin, line);
    if (line.ends_with('\r')) {
      line.pop_back();  // a Windows console ends the line with both
    }
    fake::WriteOut("read: " + line + "\n");
  }
  if (rule.forever) {
    fake::WaitToBeKilled();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(rule.sleepMs));
  return rule.exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    velm::testing::fake::ServeAsGrandchildIfAsked(argc, argv);
    return Run(argc, argv);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "fake tool: %s\n", failure.what());
    return kHarnessFault;
  }
}
