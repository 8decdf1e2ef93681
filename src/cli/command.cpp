/*
 * Builds the command tree and runs it. AddCommand links children under a parent in name order.
 * Execute on the root passes the arguments to find, which uses firstWord to step over options and
 * their values and goes down one child for each command word. The chosen command reads its options
 * through parseOptions, which hands each option word to parseLong or parseShort, and then either
 * prints help or runs the initializers and its action. Options resolve through the command's own
 * set first, then the persistent sets of it and each ancestor; the output streams and the failure
 * mark are read from the root.
 */
#include "cli/command.h"

#include <algorithm>
#include <iostream>

#include "base/text.h"

namespace zovi::cli {

Command::Command(std::string use, std::string shortText, Action run)
    : Use(std::move(use)), Short(std::move(shortText)), Run(std::move(run)) {}

Command::~Command() = default;

// upper_bound keeps children sorted by name and places a child after any existing one with the
// same name, so findChild, which takes the first match, keeps finding the earlier one. The parent
// is set first so the child's Root, Out and Err reach this tree's root. Returns the inserted
// child.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent = this;
  auto at = std::upper_bound(children.begin(), children.end(), child->Name(),
                             [](const std::string& name, const auto& c) { return name < c->Name(); });
  return **children.insert(at, std::move(child));
}

Command& Command::Root() { return parent ? parent->Root() : *this; }

// When Use has no space, find returns npos and the whole text is the name.
std::string Command::Name() const { return Use.substr(0, Use.find(' ')); }

std::string Command::CommandPath() const { return parent ? parent->CommandPath() + " " + Name() : Name(); }

// The parent's path is used rather than this command's because Use already begins with this
// command's name: path "app" and Use "serve [dir]" give "app serve [dir] [flags]".
std::string Command::UseLine() const {
  std::string line = parent ? parent->CommandPath() + " " + Use : Use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

// Only a child named help is excluded; a root with that name stays available.
bool Command::IsAvailableCommand() const {
  if (Hidden) return false;
  return !(parent && Name() == "help");
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children.begin(), children.end(), [](const auto& c) { return c->IsAvailableCommand(); });
}

// Own flags shadow persistent ones of the same name, and a nearer command's persistent option
// shadows an ancestor's; the loop's first step searches this command's own persistentFlags.
Option* Command::LookupOption(std::string_view name) {
  if (Option* option = flags.Lookup(name)) return option;
  for (Command* c = this; c; c = c->parent) {
    if (Option* option = c->persistentFlags.Lookup(name)) return option;
  }
  return nullptr;
}

Option* Command::lookupShorthand(char shorthand) {
  if (Option* option = flags.LookupShorthand(shorthand)) return option;
  for (Command* c = this; c; c = c->parent) {
    if (Option* option = c->persistentFlags.LookupShorthand(shorthand)) return option;
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) {
  Option* option = LookupOption(name);
  return option && option->Changed;
}

// Adds -h/--help bound to helpRequested only when this command has no local option named help, so
// find, parseOptions and UsageText can each call it, in any order, without adding a second one.
void Command::initHelpFlag() {
  if (!flags.Lookup("help")) flags.Flag(helpRequested, "help", 'h', false, "help for " + Name());
}

void Command::OnInitialize(std::function<void()> initializer) {
  initializers.push_back(std::move(initializer));
}

// Stores pointers only, so the streams must outlive every later Out or Err call; Out and Err read
// only the root's pair.
void Command::SetOutput(std::ostream& o, std::ostream& e) {
  out = &o;
  err = &e;
}

std::ostream& Command::Out() {
  Command& root = Root();
  return root.out ? *root.out : std::cout;
}

std::ostream& Command::Err() {
  Command& root = Root();
  return root.err ? *root.err : std::cerr;
}

// Matches a name or any alias, taking the first child in name order that does.
Command* Command::findChild(std::string_view word) const {
  for (const auto& child : children) {
    if (child->Name() == word) return child.get();
    if (std::find(child->Aliases.begin(), child->Aliases.end(), word) != child->Aliases.end()) {
      return child.get();
    }
  }
  return nullptr;
}

// The index of the first word that is neither an option nor an option's value; none once "--"
// ends the options.
std::optional<std::size_t> Command::firstWord(const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") return std::nullopt;
    // A lone "-" counts as a word, not an option.
    if (word.size() < 2 || word[0] != '-') return i;
    if (word[1] == '-') {
      // An inline value needs no skip. Otherwise a known option that takes a value also consumes
      // the next word (this ++i plus the loop's), while an unknown long name skips nothing.
      if (word.find('=') != std::string::npos) continue;
      Option* option = LookupOption(std::string_view(word).substr(2));
      if (option && !option->IsFlag()) ++i;
      continue;
    }
    // Walks grouped letters: flags continue, and an unknown letter or a flag followed by '=' ends
    // the word. An option taking a value ends it too and consumes the next word only when it is
    // the last letter. With -p a uint16 option, {"-p", "80", "serve"} returns 2 and {"-p80",
    // "serve"} returns 1.
    for (std::size_t k = 1; k < word.size(); ++k) {
      Option* option = lookupShorthand(word[k]);
      if (!option) break;
      if (option->IsFlag()) {
        if (k + 1 < word.size() && word[k + 1] == '=') break;
        continue;
      }
      if (k + 1 == word.size()) ++i;
      break;
    }
  }
  return std::nullopt;
}

// Goes down one command per word: the first non-option word is looked up among the current
// command's children and erased from args, so the remaining words keep their order for option
// parsing. The help flag is installed before firstWord runs, so -h inside a letter group is read
// like other flags. A word matching no child is an argument when the command has no children and
// an error with suggestions otherwise; the error result still holds the deepest command reached.
Command::Found Command::find(std::vector<std::string> args) {
  Command* command = this;
  command->initHelpFlag();
  while (auto at = command->firstWord(args)) {
    const std::string& word = args[*at];
    Command* next = command->findChild(word);
    if (!next) {
      if (command->children.empty()) break;
      std::string message = "unknown command " + Quote(word, Quoting::Double) + " for " +
                            Quote(command->CommandPath(), Quoting::Double);
      auto suggestions = command->SuggestionsFor(word);
      if (!suggestions.empty()) {
        message += "\n\nDid you mean this?\n";
        for (const auto& name : suggestions) message += "\t" + name + "\n";
      }
      return {command, std::move(args), Error(std::move(message))};
    }
    // Records the name or alias actually typed, which complete reads to tell __completeNoDesc from
    // __complete.
    next->calledAs = word;
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(*at));
    command = next;
    command->initHelpFlag();
  }
  return {command, std::move(args), std::nullopt};
}

// Copies non-option words to words in order. After "--" every remaining word goes through as it
// is, even one starting with "-". parseLong and parseShort may advance i past a value word they
// consume. Stops at the first option error, leaving words partly filled.
Status Command::parseOptions(const std::vector<std::string>& args, std::vector<std::string>& words) {
  initHelpFlag();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word.size() < 2 || word[0] != '-') {
      words.push_back(word);
    } else if (word == "--") {
      words.insert(words.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      break;
    } else if (auto err = word[1] == '-' ? parseLong(word, args, i) : parseShort(word, args, i)) {
      return err;
    }
  }
  return std::nullopt;
}

namespace {

// One letter of an option word in single quotes. A byte of a multi-byte character stands for the
// code point of the same number.
std::string quoteLetter(char letter) {
  std::string character;
  AppendUtf8(character, static_cast<unsigned char>(letter));
  return Quote(character, Quoting::Single);
}

// The error names the option as "-p, --port", or "--port" alone when it has no shorthand.
Status setValue(Option& option, std::string_view value) {
  auto err = option.Set(value);
  if (!err) return std::nullopt;
  std::string name = option.Shorthand != '\0' ? std::string("-") + option.Shorthand + ", --" + option.Name
                                              : "--" + option.Name;
  return Error("invalid argument " + Quote(value, Quoting::Double) + " for " + Quote(name, Quoting::Double) +
               " flag: " + err->message);
}

}  // namespace

// --name, --name=value, --name value.
Status Command::parseLong(const std::string& word, const std::vector<std::string>& args, std::size_t& i) {
  std::string_view name = std::string_view(word).substr(2);
  // parseOptions routes a bare "--" elsewhere, so name has at least one character here. A third
  // dash, or an empty name before '=', is rejected.
  if (name.front() == '-' || name.front() == '=') return Error("bad flag syntax: " + word);
  std::optional<std::string_view> value;
  // Splits at the first '='; "--name=" gives an empty value, which still counts as given.
  if (auto eq = name.find('='); eq != std::string_view::npos) {
    value = name.substr(eq + 1);
    name = name.substr(0, eq);
  }
  Option* option = LookupOption(name);
  if (!option) return Error("unknown flag: --" + std::string(name));
  // A flag without '=' means true, while "--verbose=false" passes "false" on. An option that takes
  // a value and has no '=' takes the next word whatever it looks like, so "--name -x" sets name to
  // "-x".
  if (!value && option->IsFlag()) {
    value = "true";
  } else if (!value) {
    if (i + 1 >= args.size()) return Error("flag needs an argument: " + word);
    value = args[++i];
  }
  return setValue(*option, *value);
}

// -x, a group of one-letter flags -xyz, and values as -p=v, -pv or -p v.
Status Command::parseShort(const std::string& word, const std::vector<std::string>& args, std::size_t& i) {
  // Consumes letters until one option takes the remainder as its value. With v a flag and p a
  // uint16 option, "-vp8080" sets v to true and p to 8080; "-vp 8080" reads p from the next word
  // and advances i.
  std::string_view rest = std::string_view(word).substr(1);
  while (!rest.empty()) {
    char letter = rest.front();
    Option* option = lookupShorthand(letter);
    if (!option) {
      return Error("unknown shorthand flag: " + quoteLetter(letter) + " in -" + std::string(rest));
    }
    std::string_view value;
    std::string_view next;
    // An '=' right after the letter makes the rest of the word the value, for flags too, as in
    // "-v=false"; next stays empty, so the word ends.
    if (rest.size() > 2 && rest[1] == '=') {
      value = rest.substr(2);
    } else if (option->IsFlag()) {
      value = "true";
      next = rest.substr(1);
    } else if (rest.size() > 1) {
      value = rest.substr(1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return Error("flag needs an argument: " + quoteLetter(letter) + " in -" + std::string(rest));
    }
    if (auto err = setValue(*option, value)) return err;
    rest = next;
  }
  return std::nullopt;
}

namespace {

// "Error: " and the message. The message may quote others' bytes raw (an option word, a server's
// answer), so what a terminal would act on is escaped; its own line feeds and tabs stay.
std::string errorLine(std::string_view message) {
  return "Error: " + Quote(message, Quoting::Terminal) + "\n";
}

}  // namespace

// Must run on the root, whose streams and initializers are used. Returns 1 after a command, option
// or action error, or when the action set failed (the help command's unknown topic). Returns 0
// after help output or success.
int Command::Execute(std::vector<std::string> args) {
  failed = false;
  // The help command is added only to trees with sub-commands that have no child named help. The
  // completion command is added only when the first word asks for it, before find runs, so that
  // word resolves to it.
  if (!children.empty() && !findChild("help")) addHelpCommand();
  if (!args.empty() && (args[0] == "__complete" || args[0] == "__completeNoDesc")) addCompletionCommand();

  Found found = find(std::move(args));
  Command& command = *found.command;
  if (found.error) {
    Err() << errorLine(found.error->message) << "Run '" << command.CommandPath() << " --help' for usage.\n";
    return 1;
  }

  std::vector<std::string> words;
  // The remaining words, options included, reach the action unparsed, so -h never shows help for
  // such a command.
  if (command.DisableFlagParsing) {
    words = std::move(found.args);
  } else if (auto err = command.parseOptions(found.args, words)) {
    Err() << errorLine(err->message) << command.UsageText() << "\n";
    return 1;
  }
  // A command without an action prints its help and exits with 0.
  if (command.helpRequested || !command.Runnable()) {
    Out() << command.HelpText();
    return 0;
  }

  // Initializers run only after parsing succeeded and no help was asked for, and always before the
  // action.
  for (const auto& initializer : initializers) initializer();
  if (auto err = command.Run(command, words)) {
    Err() << errorLine(err->message) << command.UsageText() << "\n";
    return 1;
  }
  return failed ? 1 : 0;
}

}  // namespace zovi::cli
