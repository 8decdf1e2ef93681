// Help and usage texts, and suggestions for mistyped command words.
#include <algorithm>

#include "base/text.h"
#include "cli/command.h"

namespace zovi::cli {
namespace {

// The Available Commands name column is at least this wide, and wider when a child name is longer;
// hidden children count toward that width too.
constexpr std::size_t kMinNamePadding = 11;
constexpr std::size_t kSuggestionDistance = 2;

void sortByName(std::vector<const Option*>& options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->Name < b->Name; });
}

}  // namespace

// The command's own and persistent options together, visible ones only, merged into one name
// order.
std::vector<const Option*> Command::localOptions() const {
  auto options = flags.Sorted();
  for (const Option* option : persistentFlags.Sorted()) options.push_back(option);
  sortByName(options);
  return options;
}

// Persistent options of every ancestor, skipping names this command defines itself, so an option
// it shadows is listed once, under Flags.
std::vector<const Option*> Command::inheritedOptions() const {
  std::vector<const Option*> options;
  for (const Command* c = parent; c; c = c->parent) {
    for (const Option* option : c->persistentFlags.Sorted()) {
      if (!flags.Lookup(option->Name) && !persistentFlags.Lookup(option->Name)) options.push_back(option);
    }
  }
  sortByName(options);
  return options;
}

// Falls back to Short when Long is empty; a command with neither an action nor children gets only
// that text, without usage.
std::string Command::HelpText() {
  std::string text(TrimEnd(Long.empty() ? Short : Long));
  if (!text.empty()) text += "\n\n";
  if (Runnable() || !children.empty()) text += UsageText();
  return text;
}

std::string Command::UsageText() {
  // Installs the help flag so -h/--help shows under Flags even before any parsing.
  initHelpFlag();
  std::string text = "Usage:";
  if (Runnable()) text += "\n  " + UseLine();
  bool listsCommands = HasAvailableSubCommands();
  if (listsCommands) text += "\n  " + CommandPath() + " [command]";
  if (!Aliases.empty()) {
    std::vector<std::string> names{Name()};
    names.insert(names.end(), Aliases.begin(), Aliases.end());
    text += "\n\nAliases:\n  " + Join(names, ", ");
  }
  if (listsCommands) {
    std::size_t padding = kMinNamePadding;
    for (const auto& child : children) padding = std::max(padding, child->Name().size());
    text += "\n\nAvailable Commands:";
    for (const auto& child : children) {
      // The help command is listed although IsAvailableCommand excludes it; hidden children are
      // not.
      if (!child->IsAvailableCommand() && child->Name() != "help") continue;
      std::string name = child->Name();
      name.resize(padding, ' ');
      text += "\n  " + name + " " + child->Short;
    }
  }
  if (auto local = localOptions(); !local.empty()) {
    text += "\n\nFlags:\n";
    text += TrimEnd(OptionUsages(local));
  }
  if (auto inherited = inheritedOptions(); !inherited.empty()) {
    text += "\n\nGlobal Flags:\n";
    text += TrimEnd(OptionUsages(inherited));
  }
  if (listsCommands) {
    text += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  return text + "\n";
}

std::vector<std::string> Command::SuggestionsFor(std::string_view word) const {
  std::string lowerWord = ToLower(word);
  std::vector<std::string> suggestions;
  for (const auto& child : children) {
    if (!child->IsAvailableCommand()) continue;
    std::string name = child->Name();
    // The edit distance compares the word as typed, case included, while the prefix test
    // lowercases both, and an empty word is a prefix of every name. "SER" suggests "serve" by
    // prefix, and "sevre" suggests it by a distance of 2.
    if (EditDistance(word, name) <= kSuggestionDistance || ToLower(name).starts_with(lowerWord)) {
      suggestions.push_back(std::move(name));
    }
  }
  return suggestions;
}

}  // namespace zovi::cli
