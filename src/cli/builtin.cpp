// The commands every tree gets: `help`, and the hidden completion request that shells send.
#include <algorithm>

#include "base/text.h"
#include "cli/command.h"

namespace zovi::cli {
namespace {

// What the shell should do with the candidates; bits, as the completion scripts read them.
enum Directive : int {
  kDirectiveDefault = 0,
  kDirectiveError = 1,
  kDirectiveNoSpace = 2,
  kDirectiveNoFileComp = 4,
};

std::string directiveNames(int directive) {
  if (directive == kDirectiveDefault) return "Default";
  std::vector<std::string_view> names;
  for (auto [bit, name] : {std::pair{kDirectiveError, "Error"}, std::pair{kDirectiveNoSpace, "NoSpace"},
                           std::pair{kDirectiveNoFileComp, "NoFileComp"}}) {
    if (directive & bit) names.push_back(name);
  }
  return Join(names, ", ");
}

// "[`a` `b`]": the words in back-quotes where they can stand there unchanged, else in double
// quotes, separated by spaces, in square brackets.
std::string quoteList(const std::vector<std::string>& words) {
  std::vector<std::string> quoted;
  for (const auto& word : words) quoted.push_back(Quote(word, Quoting::Back));
  return "[" + Join(quoted, " ") + "]";
}

}  // namespace

void Command::addHelpCommand() {
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->Long = "Help provides help for any command in the application.\nSimply type " + Name() +
               " help [path to command] for full details.";
  help->Run = [this](Command& self, const std::vector<std::string>& words) -> Status {
    Found topic = find(words);
    if (topic.error) {
      self.Err() << "Unknown help topic " << quoteList(words) << "\n" << UsageText();
      failed = true;
      return std::nullopt;
    }
    self.Out() << topic.command->HelpText();
    return std::nullopt;
  };
  AddCommand(std::move(help));
}

void Command::addCompletionCommand() {
  if (findChild("__complete")) return;
  auto request = std::make_unique<Command>("__complete [command-line]",
                                           "Request shell completion choices for the specified command-line");
  request->Aliases = {"__completeNoDesc"};
  request->Hidden = true;
  request->DisableFlagParsing = true;
  request->Run = [this](Command& self, const std::vector<std::string>& words) {
    return complete(self, words);
  };
  AddCommand(std::move(request));
}

// The last word is the one being completed; the words before it choose the command. Candidates
// are sub-command names, or option names when the word starts with "-".
Status Command::complete(Command& self, const std::vector<std::string>& words) {
  std::string partial = words.empty() ? "" : words.back();
  std::vector<std::string> before(words.begin(), words.empty() ? words.end() : words.end() - 1);
  std::vector<std::pair<std::string, std::string>> candidates;
  int directive = kDirectiveNoFileComp;

  auto addCommands = [&](Command& from) {
    for (const auto& child : from.children) {
      if ((child->IsAvailableCommand() || child->Name() == "help") && child->Name().starts_with(partial)) {
        candidates.emplace_back(child->Name(), child->Short);
      }
    }
  };

  Found found = find(before);
  Command& command = *found.command;
  std::vector<std::string> argsBefore = found.args;
  bool valueExpected = false;
  bool optionsEnded = std::find(argsBefore.begin(), argsBefore.end(), "--") != argsBefore.end();
  if (!argsBefore.empty() && !optionsEnded && !command.firstWord(argsBefore)) {
    // The last word before is an option still waiting for its value.
    std::vector<std::string> probe = argsBefore;
    probe.push_back("x");
    valueExpected = !command.firstWord(probe);
  }

  if (found.error) {
    directive = kDirectiveError;
  } else if (valueExpected) {
    // Option values are not completed.
  } else if (partial.starts_with("-")) {
    command.initHelpFlag();
    auto options = command.localOptions();
    for (const Option* option : command.inheritedOptions()) options.push_back(option);
    for (const Option* option : options) {
      if (("--" + option->Name).starts_with(partial))
        candidates.emplace_back("--" + option->Name, option->Usage);
      std::string shorthand = option->Shorthand ? std::string("-") + option->Shorthand : "";
      if (!shorthand.empty() && shorthand.starts_with(partial))
        candidates.emplace_back(shorthand, option->Usage);
    }
  } else if (!command.children.empty()) {
    addCommands(command);
  } else if (command.parent == this && command.Name() == "help") {
    std::vector<std::string> topic;
    for (const auto& word : argsBefore) {
      if (!word.starts_with("-")) topic.push_back(word);
    }
    Found target = find(topic);
    if (!target.error) addCommands(*target.command);
  } else {
    directive = kDirectiveDefault;
  }

  bool descriptions = self.CalledAs() != "__completeNoDesc";
  for (const auto& [candidate, description] : candidates) {
    self.Out() << candidate;
    if (descriptions && !description.empty())
      self.Out() << "\t" << description.substr(0, description.find('\n'));
    self.Out() << "\n";
  }
  self.Out() << ":" << directive << "\n";
  self.Err() << "Completion ended with directive: " << directiveNames(directive) << "\n";
  return std::nullopt;
}

}  // namespace zovi::cli
