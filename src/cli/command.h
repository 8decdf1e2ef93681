// A command tree read from the command line: each command has a use line, a short and a long
// text, aliases, an action, its own options and persistent options that its sub-commands
// inherit. The root reads the arguments, chooses the command, reads its options, prints help,
// usage and errors, and runs the start-up initializers before the chosen command's action.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/option.h"

namespace zovi::cli {

class Command {
 public:
  // Gets the command that runs and the words that are not options.
  using Action = std::function<Status(Command& command, const std::vector<std::string>& args)>;

  explicit Command(std::string use, std::string shortText = {}, Action run = {});
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string Use;  // "name [more words]"
  std::string Short;
  std::string Long;
  std::vector<std::string> Aliases;
  bool Hidden = false;
  // Every word, options included, goes to the action as it is.
  bool DisableFlagParsing = false;
  Action Run;

  Command& AddCommand(std::unique_ptr<Command> child);
  // The sub-commands, ordered by name.
  const std::vector<std::unique_ptr<Command>>& Commands() const { return children; }
  Command* Parent() const { return parent; }
  Command& Root();

  // Options of this command only.
  OptionSet& Flags() { return flags; }
  // Options of this command and of every command below it.
  OptionSet& PersistentFlags() { return persistentFlags; }
  // An option this command accepts (its own first, then inherited), by long name.
  Option* LookupOption(std::string_view name);
  // Whether the command line gave the option; false for an option the command does not have.
  bool Changed(std::string_view name);

  std::string Name() const;
  std::string CommandPath() const;
  std::string UseLine() const;
  // The word that chose this command: its name or one of its aliases.
  const std::string& CalledAs() const { return calledAs; }
  bool Runnable() const { return static_cast<bool>(Run); }
  // Listed in help and suggested for mistyped words: not hidden, and not the help command.
  bool IsAvailableCommand() const;
  bool HasAvailableSubCommands() const;

  // The full help: the long (or short) text, then the usage text.
  std::string HelpText();
  // Use line, sub-commands, options and pointer to further help.
  std::string UsageText();
  // Names of the available sub-commands within edit distance 2 of the word or starting with
  // it, letter case ignored, in name order.
  std::vector<std::string> SuggestionsFor(std::string_view word) const;

  // Root only: functions run before the action of any command, unless help is asked for with
  // -h/--help or the command line cannot be read.
  void OnInitialize(std::function<void()> initializer);
  // Root only: where help goes, and where errors and usage after errors go.
  void SetOutput(std::ostream& out, std::ostream& err);
  std::ostream& Out();
  std::ostream& Err();

  // Root only: reads the arguments (without the program name) and runs the chosen command.
  // Returns the exit status: 1 when an error or an unknown help topic was reported, else 0.
  int Execute(std::vector<std::string> args);

 private:
  struct Found {
    Command* command;
    std::vector<std::string> args;
    Status error;
  };

  Found find(std::vector<std::string> args);
  std::optional<std::size_t> firstWord(const std::vector<std::string>& args);
  Command* findChild(std::string_view word) const;
  Option* lookupShorthand(char shorthand);
  Status parseOptions(const std::vector<std::string>& args, std::vector<std::string>& words);
  Status parseLong(const std::string& word, const std::vector<std::string>& args, std::size_t& i);
  Status parseShort(const std::string& word, const std::vector<std::string>& args, std::size_t& i);
  std::vector<const Option*> localOptions() const;
  std::vector<const Option*> inheritedOptions() const;
  void initHelpFlag();
  void addHelpCommand();
  void addCompletionCommand();
  Status complete(Command& command, const std::vector<std::string>& args);

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;
  OptionSet flags;
  OptionSet persistentFlags;
  bool helpRequested = false;
  std::string calledAs;
  // Root only.
  std::vector<std::function<void()>> initializers;
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool failed = false;
};

}  // namespace zovi::cli
