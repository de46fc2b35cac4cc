// Writes the files installed beside velm that describe its command tree: the
// manual page and the completion scripts of bash, zsh and fish. They come
// from the tree velm itself parses, so they cannot drift from the program.
//
// Usage: velm_install_files <folder>
#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/help.hpp"
#include "app/tree.hpp"
#include "core/app.hpp"
#include "platform/files.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The manual states the build's own defaults, not those of the shell that
// happens to run the build.
void ForgetSettingsOfThisShell() {
  std::vector<std::string> names;
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string entry = *variable;
    if (entry.starts_with("VANTILE_")) {
      names.push_back(entry.substr(0, entry.find('=')));
    }
  }
  for (const std::string& name : names) {
    ::unsetenv(name.c_str());
  }
}

velm::Status Write(const fs::path& file, const std::string& text) {
  if (velm::Status written =
          velm::platform::ReplaceFile(file, text, 0644, velm::platform::Durability::Unsynced);
      !written) {
    return velm::Fail(velm::Error::Wrap(file.string() + ": " + written.error().Text(), written.error()));
  }
  return {};
}

velm::Status WriteAll(const fs::path& folder) {
  velm::core::App app;
  const velm::app::TreeDescription tree = velm::app::DescribeCommandTree(app);
  std::vector<std::pair<std::string, std::string>> files = {{"velm.1", velm::app::ManPage(tree)}};
  for (const auto& [shell, name] :
       {std::pair{"bash", "velm.bash"}, {"zsh", "_velm"}, {"fish", "velm.fish"}}) {
    velm::Result<std::string> script = velm::app::CompletionScript(shell);
    if (!script) {
      return velm::Fail(script.error());
    }
    files.emplace_back(name, std::move(*script));
  }
  for (const auto& [name, text] : files) {
    if (velm::Status written = Write(folder / name, text); !written) {
      return written;
    }
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fmt::print(stderr, "usage: velm_install_files <folder>\n");
    return 2;
  }
  ForgetSettingsOfThisShell();
  if (velm::Status written = WriteAll(argv[1]); !written) {
    fmt::print(stderr, "velm_install_files: {}\n", written.error().Text());
    return 1;
  }
  return 0;
}
