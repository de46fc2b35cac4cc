/*
 * Supplies shell completion in two halves that must agree on one text format. CompletionScript
 * returns the script for one of four shells; on Tab that script runs velm __complete with the
 * words typed so far and reads lines back. CompleteRequest works such lines out from the command
 * tree: it walks the finished words to find the command, picks candidates for the partial last
 * word, and lets Answer filter them and add the closing directive line. Nothing is kept between
 * requests.
 */
#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/help.hpp"

namespace velm::app {
namespace {

// Directives at the end of a completion answer, understood by the scripts.
constexpr int kDefaultDirective = 0;  // the shell may complete file names
// The bash and zsh scripts test this as a bit (directive & 4), so the number here and in both
// scripts has to change together.
constexpr int kNoFileCompletion = 4;

// COMP_WORDS starts with the program name, so the slice skips it and ends at the word under the
// cursor. The last line is removed before the loop, or the directive would be offered as a
// candidate.
constexpr const char* kBashScript = R"(# bash completion for velm
_velm_complete() {
  local cur="${COMP_WORDS[COMP_CWORD]}"
  local -a lines candidates
  mapfile -t lines < <(velm __complete "${COMP_WORDS[@]:1:COMP_CWORD}" 2>/dev/null)
  (( ${#lines[@]} == 0 )) && return
  local directive="${lines[-1]#:}"
  unset 'lines[-1]'
  local line
  for line in "${lines[@]}"; do
    candidates+=("${line%%$'\t'*}")
  done
  if (( ${#candidates[@]} > 0 )); then
    COMPREPLY=("${candidates[@]}")
  elif (( (directive & 4) == 0 )); then
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -o default -F _velm_complete velm
)";

// _describe splits an entry at a colon, so colons inside the value are escaped first: "a:b", a tab
// and "text" become "a\:b:text".
constexpr const char* kZshScript = R"(#compdef velm
# zsh completion for velm
_velm() {
  local -a lines candidates
  lines=("${(@f)$(velm __complete "${(@)words[2,CURRENT]}" 2>/dev/null)}")
  (( ${#lines} == 0 )) && return
  local directive="${lines[-1]#:}"
  lines=("${(@)lines[1,-2]}")
  local line
  for line in "${lines[@]}"; do
    candidates+=("${${line%%$'\t'*}//:/\\:}:${line#*$'\t'}")
  done
  if (( ${#candidates} > 0 )); then
    _describe 'velm' candidates
  elif (( (directive & 4) == 0 )); then
    _files
  fi
}
# Autoloaded from the function path, this file is the body of _velm, run at
# the first Tab: it completes at once. Sourced, it registers the function.
if [[ "${funcstack[1]}" == "_velm" ]]; then
  _velm "$@"
else
  compdef _velm velm
fi
)";

// fish itself reads a tab as the border between value and description, so candidate lines pass
// unchanged and only the directive line is dropped. With -f no file names are offered, whatever
// the directive says.
constexpr const char* kFishScript = R"(# fish completion for velm
function __velm_complete
    set -l words (commandline -opc)[2..-1] (commandline -ct)
    velm __complete $words 2>/dev/null | string match -v -r '^:'
end
complete -c velm -f -a '(__velm_complete)'
)";

// An empty word under the cursor still has to add an argument, because CompleteRequest takes the
// last word as the partial one and would otherwise complete the finished word before it.
constexpr const char* kPowershellScript = R"(# powershell completion for velm
Register-ArgumentCompleter -Native -CommandName velm -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $words = @($commandAst.CommandElements | Select-Object -Skip 1 | ForEach-Object { $_.ToString() })
    if ($wordToComplete -eq '') { $words += '""' }
    $lines = & velm __complete @words 2>$null
    foreach ($line in $lines) {
        if ($line.StartsWith(':')) { continue }
        $parts = $line -split "`t", 2
        $description = if ($parts.Length -gt 1) { $parts[1] } else { $parts[0] }
        [System.Management.Automation.CompletionResult]::new($parts[0], $parts[0], 'ParameterValue', $description)
    }
}
)";

// Neither text may hold a line break, since the scripts read one candidate a line; a tab in the
// value would start the description early.
struct Candidate {
  std::string value;
  std::string description;
};

bool TakesValue(const CommandEntry* command, const TreeDescription& tree, const std::string& word) {
  // With --name=x the value is already there, so the next word stands on its own.
  if (word.find('=') != std::string::npos) {
    return false;
  }
  for (const GlobalOption& option : tree.globals) {
    if (word == "--" + option.name) {
      return true;
    }
  }
  if (command == nullptr) {
    return false;
  }
  return std::any_of(command->options.begin(), command->options.end(),
                     [&](const commands::OptionSpec& option) {
                       // An option whose target is not a string is a switch and leaves the next
                       // word alone.
                       if (!std::holds_alternative<std::string*>(option.target)) {
                         return false;
                       }
                       const std::string& names = option.names;
                       return names.find(word) != std::string::npos &&
                              (names.size() == word.size() || names[names.find(word) + word.size()] == ',');
                     });
}

std::vector<Candidate> FlagCandidates(const TreeDescription& tree, const CommandEntry* command) {
  std::vector<Candidate> flags;
  for (const GlobalOption& option : tree.globals) {
    flags.push_back({"--" + option.name, option.help});
  }
  flags.push_back({"--help", "help for " + (command != nullptr ? command->name : std::string("velm"))});
  if (command == nullptr) {
    flags.push_back({"--version", "Print the current version"});
    return flags;
  }
  for (const commands::OptionSpec& option : command->options) {
    // Every option needs a long name: without "--" the position is npos and substr throws. When no
    // comma follows, the count is huge and substr stops at the end of the text.
    const auto dashes = option.names.find("--");
    flags.push_back({option.names.substr(dashes, option.names.find(',', dashes) - dashes), option.help});
  }
  return flags;
}

std::vector<Candidate> CommandCandidates(const TreeDescription& tree) {
  std::vector<Candidate> names;
  for (const CommandEntry& command : tree.commands) {
    if (!command.hidden) {
      names.push_back({command.name, command.shortText});
    }
  }
  return names;
}

// Hidden commands are found too, so their flags and arguments complete once the name is typed. The
// pointer leads into tree.commands and holds only while that vector is unchanged.
const CommandEntry* FindCommand(const TreeDescription& tree, const std::string& name) {
  const auto found = std::find_if(tree.commands.begin(), tree.commands.end(),
                                  [&](const CommandEntry& command) { return command.name == name; });
  return found == tree.commands.end() ? nullptr : &*found;
}

std::string Answer(std::vector<Candidate> candidates, const std::string& prefix, int directive) {
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.value < b.value; });
  std::string answer;
  for (const Candidate& candidate : candidates) {
    if (candidate.value.starts_with(prefix)) {
      answer += candidate.description.empty() ? candidate.value + "\n"
                                              : candidate.value + "\t" + candidate.description + "\n";
    }
  }
  // The directive line is written even when no candidate matches, because the scripts take the
  // last line for it.
  return answer + fmt::format(":{}\n", directive);
}

}  // namespace

Result<std::string> CompletionScript(const std::string& shell) {
  static const std::map<std::string, const char*> scripts = {
      {"bash", kBashScript}, {"zsh", kZshScript}, {"fish", kFishScript}, {"powershell", kPowershellScript}};
  const auto found = scripts.find(shell);
  if (found == scripts.end()) {
    return Fail(fmt::format("unsupported shell \"{}\": choose bash, zsh, fish or powershell", shell));
  }
  return std::string(found->second);
}

std::string CompleteRequest(const TreeDescription& tree, const std::vector<std::string>& words) {
  const std::string partial = words.empty() ? "" : words.back();
  const CommandEntry* command = nullptr;
  std::size_t positionals = 0;
  bool valueExpected = false;
  // Stops before the last word, which is still being typed; i + 1 also keeps an empty list from
  // wrapping below zero.
  for (std::size_t i = 0; i + 1 < words.size(); ++i) {
    const std::string& word = words[i];
    // Tested before the dash, so an option's value may itself start with "-".
    if (valueExpected) {
      valueExpected = false;
    } else if (word.starts_with("-")) {
      valueExpected = TakesValue(command, tree, word);
    } else if (command == nullptr) {
      // An unknown word leaves this null, and the next plain word is tried as the command instead.
      command = FindCommand(tree, word);
    } else {
      ++positionals;
    }
  }
  if (valueExpected) {
    return Answer({}, partial, kDefaultDirective);
  }
  if (partial.starts_with("-")) {
    return Answer(FlagCandidates(tree, command), partial, kNoFileCompletion);
  }
  if (command == nullptr || command->name == "help") {
    return Answer(CommandCandidates(tree), partial, kNoFileCompletion);
  }
  if (!command->validArgs.empty()) {
    std::vector<Candidate> valid;
    // Only the first positional has fixed values; after it the answer is the bare ":4" line.
    if (positionals == 0) {
      for (const std::string& value : command->validArgs) {
        valid.push_back({value, ""});
      }
    }
    return Answer(std::move(valid), partial, kNoFileCompletion);
  }
  return Answer({}, partial, kDefaultDirective);
}

}  // namespace velm::app
