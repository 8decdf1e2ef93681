#include <gtest/gtest.h>

#include <sstream>

#include "cli/command.h"

namespace zovi::cli {
namespace {

// A small tree like the program's: a root with persistent options of every kind, a sub-command
// with an alias and an option of its own, and a hidden one.
struct Tree {
  std::string config, address, level;
  std::uint16_t port = 0;
  bool insecure = false, test = false, shortForm = false;
  std::string ran;
  std::vector<std::string> words;
  std::vector<std::string> events;
  Status rootResult;
  std::ostringstream out, err;
  Command root{"tool", "Run the tool"};

  Tree() {
    root.Run = [this](Command& c, const std::vector<std::string>& w) { return record(c, w, rootResult); };
    auto& p = root.PersistentFlags();
    p.Text(config, "config", 'c', "", "config file");
    p.Text(address, "ip-address", 'a', "", "Local address");
    p.Uint16(port, "port", 'p', 0, "Local port");
    p.Flag(insecure, "insecure-tls", 'i', false, "Allow insecure TLS");
    p.Flag(test, "test-connection", 't', false, "Test first");
    p.Text(level, "log-level", 'l', "info", "Log level");

    auto show = std::make_unique<Command>("show", "Show the version");
    show->Aliases = {"sh"};
    show->Run = [this](Command& c, const std::vector<std::string>& w) { return record(c, w, std::nullopt); };
    show->Flags().Flag(shortForm, "short", 's', false, "Only the number");
    root.AddCommand(std::move(show));

    auto secret = std::make_unique<Command>("secret", "Hidden one");
    secret->Hidden = true;
    secret->Run = [this](Command& c, const std::vector<std::string>& w) {
      return record(c, w, std::nullopt);
    };
    root.AddCommand(std::move(secret));

    root.SetOutput(out, err);
    root.OnInitialize([this] { events.push_back("init"); });
  }

  Status record(Command& c, const std::vector<std::string>& w, Status result) {
    events.push_back("run " + c.Name());
    ran = c.Name();
    words = w;
    return result;
  }

  int Execute(std::vector<std::string> args) { return root.Execute(std::move(args)); }
};

const char* const kRootUsage =
    "Usage:\n"
    "  tool [flags]\n"
    "  tool [command]\n"
    "\n"
    "Available Commands:\n"
    "  help        Help about any command\n"
    "  show        Show the version\n"
    "\n"
    "Flags:\n"
    "  -c, --config string       config file\n"
    "  -h, --help                help for tool\n"
    "  -i, --insecure-tls        Allow insecure TLS\n"
    "  -a, --ip-address string   Local address\n"
    "  -l, --log-level string    Log level (default \"info\")\n"
    "  -p, --port uint16         Local port\n"
    "  -t, --test-connection     Test first\n"
    "\n"
    "Use \"tool [command] --help\" for more information about a command.\n";

const char* const kGlobalFlags =
    "Global Flags:\n"
    "  -c, --config string       config file\n"
    "  -i, --insecure-tls        Allow insecure TLS\n"
    "  -a, --ip-address string   Local address\n"
    "  -l, --log-level string    Log level (default \"info\")\n"
    "  -p, --port uint16         Local port\n"
    "  -t, --test-connection     Test first\n";

// The sub-command's usage text: its help without the description.
const std::string kShowUsage = std::string(
                                   "Usage:\n"
                                   "  tool show [flags]\n"
                                   "\n"
                                   "Aliases:\n"
                                   "  show, sh\n"
                                   "\n"
                                   "Flags:\n"
                                   "  -h, --help    help for show\n"
                                   "  -s, --short   Only the number\n"
                                   "\n") +
                               kGlobalFlags;

TEST(CommandLine, AcceptsEveryOptionForm) {
  struct Case {
    std::vector<std::string> args;
    std::uint16_t port;
    std::string address;
    bool insecure, test;
    std::string level;
  } cases[] = {
      {{}, 0, "", false, false, "info"},
      {{"-p4532"}, 4532, "", false, false, "info"},
      {{"-p=4532"}, 4532, "", false, false, "info"},
      {{"-p", "4532"}, 4532, "", false, false, "info"},
      {{"--port=4532"}, 4532, "", false, false, "info"},
      {{"--port", "4532"}, 4532, "", false, false, "info"},
      {{"--port", "0x11D4"}, 4564, "", false, false, "info"},
      {{"-p", "04532"}, 2394, "", false, false, "info"},
      {{"-it"}, 0, "", true, true, "info"},
      {{"-ti"}, 0, "", true, true, "info"},
      {{"-itp4532"}, 4532, "", true, true, "info"},
      {{"-itp", "4532"}, 4532, "", true, true, "info"},
      {{"-i=false", "-t=T"}, 0, "", false, true, "info"},
      {{"--insecure-tls=0", "--test-connection=True"}, 0, "", false, true, "info"},
      {{"-i", "--insecure-tls=false"}, 0, "", false, false, "info"},
      {{"-p", "1", "--port", "2", "-p3"}, 3, "", false, false, "info"},
      {{"-a", "::1", "--ip-address=127.0.0.1"}, 0, "127.0.0.1", false, false, "info"},
      {{"-a="}, 0, "=", false, false, "info"},
      {{"--ip-address="}, 0, "", false, false, "info"},
      {{"-a", "-p"}, 0, "-p", false, false, "info"},
      {{"--log-level", "warn"}, 0, "", false, false, "warn"},
      {{"-lwarn"}, 0, "", false, false, "warn"},
      {{"--log-level="}, 0, "", false, false, ""},
      {{"-i", "--", "-p", "5"}, 0, "", true, false, "info"},
  };
  for (const auto& c : cases) {
    Tree tree;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(tree.Execute(c.args), 0) << tree.err.str();
    EXPECT_EQ(tree.ran, "tool");
    EXPECT_EQ(tree.port, c.port);
    EXPECT_EQ(tree.address, c.address);
    EXPECT_EQ(tree.insecure, c.insecure);
    EXPECT_EQ(tree.test, c.test);
    EXPECT_EQ(tree.level, c.level);
    EXPECT_EQ(tree.err.str(), "");
  }
}

TEST(CommandLine, NotesWhichOptionsWereGiven) {
  Tree tree;
  ASSERT_EQ(tree.Execute({"--log-level=info", "-p0"}), 0);
  EXPECT_TRUE(tree.root.Changed("log-level"));
  EXPECT_TRUE(tree.root.Changed("port"));
  EXPECT_FALSE(tree.root.Changed("config"));
  EXPECT_FALSE(tree.root.Changed("no-such-option"));
}

TEST(CommandLine, ChoosesCommandByExactNameOrAlias) {
  struct Case {
    std::vector<std::string> args;
    std::string ran;
    std::vector<std::string> words;
  } cases[] = {
      {{"show"}, "show", {}},
      {{"sh"}, "show", {}},
      {{"-p", "4532", "show", "-s"}, "show", {}},
      {{"show", "extra", "-p4"}, "show", {"extra"}},
      {{"-i", "show"}, "show", {}},
      {{"--port", "show"}, "tool", {}},  // the word is the port's value, which then fails
      {{"-a", "show"}, "tool", {}},
      {{"secret"}, "secret", {}},
      {{"--", "show"}, "tool", {"show"}},
  };
  for (const auto& c : cases) {
    Tree tree;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    int status = tree.Execute(c.args);
    if (c.args[0] == "--port") {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(tree.ran, "");
      continue;
    }
    EXPECT_EQ(status, 0) << tree.err.str();
    EXPECT_EQ(tree.ran, c.ran);
    EXPECT_EQ(tree.words, c.words);
  }
}

TEST(CommandLine, ReportsOptionErrorsWithUsageAndStatusOne) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"--bogus=1"}, "unknown flag: --bogus"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-ixt"}, "unknown shorthand flag: 'x' in -xt"},
      {{"-i="}, "unknown shorthand flag: '=' in -="},
      {{"--port"}, "flag needs an argument: --port"},
      {{"-p"}, "flag needs an argument: 'p' in -p"},
      {{"-ip"}, "flag needs an argument: 'p' in -p"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"--=x"}, "bad flag syntax: --=x"},
      {{"-p", "70000"},
       R"(invalid argument "70000" for "-p, --port" flag: parsing "70000": value out of range)"},
      {{"--port=-1"}, R"(invalid argument "-1" for "-p, --port" flag: parsing "-1": invalid syntax)"},
      {{"-p089"}, R"(invalid argument "089" for "-p, --port" flag: parsing "089": invalid syntax)"},
      {{"-p="}, R"(invalid argument "=" for "-p, --port" flag: parsing "=": invalid syntax)"},
      {{"--insecure-tls=yes"},
       R"(invalid argument "yes" for "-i, --insecure-tls" flag: parsing "yes": invalid syntax)"},
      {{"-i="}, "unknown shorthand flag: '=' in -="},
      {{"-p", "4532", "--bogus", "--help"}, "unknown flag: --bogus"},
      // Others' bytes that a terminal would act on are shown escaped, in quotes or not.
      {{"--bogus\x1b]0;x\a"}, R"(unknown flag: --bogus\x1b]0;x\a)"},
      {{"-x\x1b[2J"}, R"(unknown shorthand flag: 'x' in -x\x1b[2J)"},
      {{"-\xC3\xA9"}, "unknown shorthand flag: '\xC3\x83' in -\xC3\xA9"},
      {{"-p", "4\x1b[31m\xC2\x9B"},
       R"(invalid argument "4\x1b[31m\u009b" for "-p, --port" flag: parsing "4\x1b[31m\u009b": invalid syntax)"},
  };
  for (const auto& c : cases) {
    Tree tree;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(tree.Execute(c.args), 1);
    EXPECT_EQ(tree.out.str(), "");
    EXPECT_EQ(tree.err.str(), "Error: " + c.message + "\n" + kRootUsage + "\n");
    EXPECT_TRUE(tree.events.empty()) << "no initializer or action after an error";
  }
}

TEST(CommandLine, OptionErrorAfterSubCommandShowsItsUsage) {
  Tree tree;
  EXPECT_EQ(tree.Execute({"show", "--bogus"}), 1);
  EXPECT_EQ(tree.err.str(), std::string("Error: unknown flag: --bogus\n") + kShowUsage + "\n");
}

TEST(CommandLine, UnknownCommandWordSuggestsAndPointsToHelp) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"shwo"},
       "Error: unknown command \"shwo\" for \"tool\"\n\nDid you mean this?\n\tshow\n\n"
       "Run 'tool --help' for usage.\n"},
      {{"s"},
       "Error: unknown command \"s\" for \"tool\"\n\nDid you mean this?\n\tshow\n\nRun 'tool --help' for "
       "usage.\n"},
      {{"SHO"},
       "Error: unknown command \"SHO\" for \"tool\"\n\nDid you mean this?\n\tshow\n\n"
       "Run 'tool --help' for usage.\n"},
      // help and hidden commands are never suggested
      {{"hlep"}, "Error: unknown command \"hlep\" for \"tool\"\nRun 'tool --help' for usage.\n"},
      {{"secrte"}, "Error: unknown command \"secrte\" for \"tool\"\nRun 'tool --help' for usage.\n"},
      {{"-p", "4532", "a\tb", "show"},
       "Error: unknown command \"a\\tb\" for \"tool\"\nRun 'tool --help' for usage.\n"},
      // A character that cannot be printed is escaped, as in every quoted text.
      {{"\xD8\x80x"}, "Error: unknown command \"\\u0600x\" for \"tool\"\nRun 'tool --help' for usage.\n"},
      {{"\x1b[31m"}, "Error: unknown command \"\\x1b[31m\" for \"tool\"\nRun 'tool --help' for usage.\n"},
      // the command word is checked before options and before a help request
      {{"nothing", "--bogus", "--help"},
       "Error: unknown command \"nothing\" for \"tool\"\nRun 'tool --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    Tree tree;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(tree.Execute(c.args), 1);
    EXPECT_EQ(tree.out.str(), "");
    EXPECT_EQ(tree.err.str(), c.err);
    EXPECT_TRUE(tree.events.empty());
  }
}

TEST(CommandLine, SuggestionsByDistanceOrPrefixIgnoringCase) {
  Tree tree;
  for (auto name : {"status", "stop", "version"}) {
    tree.root.AddCommand(
        std::make_unique<Command>(name, "x", [](Command&, const auto&) { return Status(); }));
  }
  using V = std::vector<std::string>;
  EXPECT_EQ(tree.root.SuggestionsFor("st"), (V{"status", "stop"}));
  EXPECT_EQ(tree.root.SuggestionsFor("STOPP"), (V{"stop"}));
  EXPECT_EQ(tree.root.SuggestionsFor("sop"), (V{"show", "stop"}));
  EXPECT_EQ(tree.root.SuggestionsFor("versoin"), (V{"version"}));
  EXPECT_EQ(tree.root.SuggestionsFor("ver"), (V{"version"}));
  EXPECT_EQ(tree.root.SuggestionsFor("xyzzy"), V{});
  EXPECT_EQ(tree.root.SuggestionsFor("statusbar"), V{});
}

TEST(Help, RootHelpByOption) {
  for (auto args :
       {std::vector<std::string>{"--help"}, {"-h"}, {"-p", "1", "-h"}, {"-ih"}, {"--help=true"}}) {
    Tree tree;
    EXPECT_EQ(tree.Execute(args), 0);
    EXPECT_EQ(tree.out.str(), std::string("Run the tool\n\n") + kRootUsage);
    EXPECT_EQ(tree.err.str(), "");
    EXPECT_TRUE(tree.events.empty()) << "help by option runs no initializer";
  }
}

TEST(Help, SubCommandHelpShowsOwnAndGlobalFlags) {
  const std::string expected = "Show the version\n\n" + kShowUsage;
  for (auto args : {std::vector<std::string>{"show", "--help"}, {"-h", "sh"}, {"help", "show"}}) {
    Tree tree;
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(tree.Execute(args), 0);
    EXPECT_EQ(tree.out.str(), expected);
    EXPECT_EQ(tree.err.str(), "");
  }
}

TEST(Help, HelpCommandRunsInitializerAndDescribesItself) {
  Tree tree;
  EXPECT_EQ(tree.Execute({"help", "help"}), 0);
  EXPECT_EQ(tree.events, std::vector<std::string>{"init"});
  EXPECT_EQ(tree.out.str(), std::string("Help provides help for any command in the application.\n"
                                        "Simply type tool help [path to command] for full details.\n"
                                        "\n"
                                        "Usage:\n"
                                        "  tool help [command] [flags]\n"
                                        "\n"
                                        "Flags:\n"
                                        "  -h, --help   help for help\n"
                                        "\n") +
                                kGlobalFlags);

  Tree plain;
  EXPECT_EQ(plain.Execute({"help"}), 0);
  EXPECT_EQ(plain.out.str(), std::string("Run the tool\n\n") + kRootUsage);
}

TEST(Help, UnknownTopicListsWordsAndFails) {
  Tree tree;
  EXPECT_EQ(tree.Execute({"help", "nope", "a`b", "tab\tok", "\x1b[2J"}), 1);
  EXPECT_EQ(tree.out.str(), "");
  EXPECT_EQ(tree.err.str(),
            std::string("Unknown help topic [`nope` \"a`b\" `tab\tok` \"\\x1b[2J\"]\n") + kRootUsage);

  Tree extra;  // words after a command without sub-commands are ignored
  EXPECT_EQ(extra.Execute({"help", "show", "more"}), 0);
  EXPECT_TRUE(extra.out.str().starts_with("Show the version\n"));
}

TEST(Run, InitializerComesBeforeTheActionAndActionErrorsShowUsage) {
  Tree tree;
  tree.rootResult = Error("error starting application: no target");
  EXPECT_EQ(tree.Execute({"-p", "4532"}), 1);
  EXPECT_EQ(tree.events, (std::vector<std::string>{"init", "run tool"}));
  EXPECT_EQ(tree.out.str(), "");
  EXPECT_EQ(tree.err.str(),
            std::string("Error: error starting application: no target\n") + kRootUsage + "\n");

  // An action's message may carry a server's or a file's bytes: the line feeds and tabs of its
  // layout stay, everything else a terminal would act on is escaped.
  Tree hostile;
  hostile.rootResult = Error("proxy said: \x1b]0;PWNED\a\x1b[31mRED\r\xC2\x9B\n\tnext");
  EXPECT_EQ(hostile.Execute({}), 1);
  EXPECT_EQ(
      hostile.err.str(),
      std::string("Error: proxy said: \\x1b]0;PWNED\\a\\x1b[31mRED\\r\\u009b\n\tnext\n") + kRootUsage + "\n");
}

TEST(Completion, ListsCommandsOrOptionsWithDirective) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
  } cases[] = {
      {{"__complete", ""},
       "help\tHelp about any command\nshow\tShow the version\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__completeNoDesc", ""}, "help\nshow\n:4\n", "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "-p", "1", "s"},
       "show\tShow the version\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "show", "--s"},
       "--short\tOnly the number\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "--t"},
       "--test-connection\tTest first\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "-c"}, "-c\tconfig file\n:4\n", "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "-p", ""}, ":4\n", "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "show", ""}, ":0\n", "Completion ended with directive: Default\n"},
      {{"__complete", "help", "s"},
       "show\tShow the version\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
      {{"__complete", "nope", ""}, ":1\n", "Completion ended with directive: Error\n"},
      {{"__complete"},
       "help\tHelp about any command\nshow\tShow the version\n:4\n",
       "Completion ended with directive: NoFileComp\n"},
  };
  for (const auto& c : cases) {
    Tree tree;
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(tree.Execute(c.args), 0);
    EXPECT_EQ(tree.out.str(), c.out);
    EXPECT_EQ(tree.err.str(), c.err);
    EXPECT_EQ(tree.events.front(), "init");
  }
}

TEST(Completion, RequestCommandExistsOnlyWhenNamedFirst) {
  Tree tree;
  EXPECT_EQ(tree.Execute({"-i", "__complete", ""}), 1);
  EXPECT_TRUE(tree.err.str().starts_with("Error: unknown command \"__complete\" for \"tool\""));

  Tree help;
  EXPECT_EQ(help.Execute({"--help"}), 0);
  EXPECT_EQ(help.out.str().find("__complete"), std::string::npos);
}

}  // namespace
}  // namespace zovi::cli
