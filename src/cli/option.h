// Command-line options: a long name, an optional one-letter name, a help text, a default, and
// the variable the value is read into. Kinds: text, unsigned 16-bit number and flag.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zovi::cli {

class Option {
 public:
  using Target = std::variant<std::string*, std::uint16_t*, bool*>;

  Option(Target target, std::string name, char shorthand, std::string usage);

  std::string Name;
  char Shorthand;  // '\0' when there is none
  std::string Usage;
  std::string DefValue;  // the default as text, for the help
  bool Hidden = false;
  // Set once the command line gave the option, whatever the value.
  bool Changed = false;

  // Reads `value` into the bound variable and marks the option given. The error is the value
  // reader's text.
  Status Set(std::string_view value);
  // Flags take no separate value word: given alone they mean true.
  bool IsFlag() const { return std::holds_alternative<bool*>(target); }
  // The value's type word in the help: "string", "uint16", or empty for flags.
  std::string_view TypeName() const;
  bool DefaultIsZero() const;

 private:
  Target target;
};

// The options of one command, kept in the order they were added.
class OptionSet {
 public:
  // Each binds `target`, sets it to the default, and returns the option for finer settings.
  Option& Text(std::string& target, std::string name, char shorthand, std::string value, std::string usage);
  Option& Uint16(std::uint16_t& target, std::string name, char shorthand, std::uint16_t value,
                 std::string usage);
  Option& Flag(bool& target, std::string name, char shorthand, bool value, std::string usage);

  Option* Lookup(std::string_view name) const;
  Option* LookupShorthand(char shorthand) const;
  // The visible options, ordered by long name.
  std::vector<const Option*> Sorted() const;

 private:
  Option& add(std::unique_ptr<Option> option);

  std::vector<std::unique_ptr<Option>> options;
};

// One help line per option, in the order given: "  -p, --port uint16", then the help text in a
// column three spaces after the longest of these beginnings, then " (default ...)" when the
// default is not the zero value. Each line ends with a line feed.
std::string OptionUsages(const std::vector<const Option*>& options);

// An unsigned number no greater than 65535: decimal, 0x hexadecimal, 0o or leading-0 octal,
// 0b binary (prefix letters in either case), single underscores allowed between digits.
Result<std::uint16_t> ParseUint16(std::string_view text);
// 1 t T true TRUE True, 0 f F false FALSE False.
Result<bool> ParseFlag(std::string_view text);

}  // namespace zovi::cli
