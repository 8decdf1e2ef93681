/*
 * Reads option values from text into variables owned by the caller. Each Option holds a variant
 * pointer to its variable; Set dispatches on that kind, copying text or running ParseUint16 or
 * ParseFlag, and marks the option changed. OptionSet owns its options in insertion order: its
 * creators assign the default to the variable and record it as text, and its lookups are linear,
 * first match wins. OptionUsages turns a list of options into aligned help lines, printing a
 * default only when DefaultIsZero says it differs from the kind's zero.
 */
#include "cli/option.h"

#include <algorithm>

#include "base/text.h"

namespace zovi::cli {
namespace {

Error syntaxError(std::string_view text) {
  return Error("parsing " + Quote(text, Quoting::Double) + ": invalid syntax");
}

// Underscores may only stand between digits, or between a base prefix and a digit.
bool underscoresOk(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0') {
    char p = static_cast<char>(s[1] | 0x20);
    if (p == 'b' || p == 'o' || p == 'x') {
      i = 2;
      saw = '0';
      hex = p == 'x';
    }
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    char lower = static_cast<char>(c | 0x20);
    if ((c >= '0' && c <= '9') || (hex && lower >= 'a' && lower <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace

Result<std::uint16_t> ParseUint16(std::string_view text) {
  if (text.empty()) return syntaxError(text);
  std::string_view digits = text;
  unsigned base = 10;
  // A prefix needs at least one character after it; otherwise a leading 0 means octal, so "0"
  // reads as 0, "010" as 8, and "08" or "0x" fail as syntax errors.
  if (digits[0] == '0') {
    char p = digits.size() >= 3 ? static_cast<char>(digits[1] | 0x20) : '\0';
    if (p == 'b' || p == 'o' || p == 'x') {
      base = p == 'b' ? 2 : p == 'o' ? 8 : 16;
      digits.remove_prefix(2);
    } else {
      base = 8;
      digits.remove_prefix(1);
    }
  }
  std::uint32_t value = 0;
  bool underscores = false;
  bool overflow = false;
  // Letters map to 10 through 35 and fail the d >= base test unless the base admits them. Once the
  // value passes 0xFFFF it stops growing, but later characters are still checked, so a bad
  // character is reported before the range error. The 32-bit value cannot wrap: before each step
  // it is at most 0xFFFF, and 0xFFFF * 16 + 15 fits.
  for (char c : digits) {
    unsigned d;
    char lower = static_cast<char>(c | 0x20);
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower >= 'a' && lower <= 'z') {
      d = static_cast<unsigned>(lower - 'a' + 10);
    } else {
      return syntaxError(text);
    }
    if (d >= base) return syntaxError(text);
    if (!overflow) {
      value = value * base + d;
      overflow = value > 0xFFFF;
    }
  }
  // Underscores are checked on the whole text, prefix included, and only when one was seen.
  if (underscores && !underscoresOk(text)) return syntaxError(text);
  if (overflow) return Error("parsing " + Quote(text, Quoting::Double) + ": value out of range");
  return static_cast<std::uint16_t>(value);
}

Result<bool> ParseFlag(std::string_view text) {
  // Only these exact spellings are accepted; "yes" or "tRUE" is a syntax error.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return syntaxError(text);
}

Option::Option(Target target, std::string name, char shorthand, std::string usage)
    : Name(std::move(name)), Shorthand(shorthand), Usage(std::move(usage)), target(target) {}

// On a parse error the bound variable and Changed keep their values; a text value never fails.
Status Option::Set(std::string_view value) {
  if (auto* text = std::get_if<std::string*>(&target)) {
    **text = std::string(value);
  } else if (auto* number = std::get_if<std::uint16_t*>(&target)) {
    auto parsed = ParseUint16(value);
    if (!parsed) return parsed.error();
    **number = *parsed;
  } else {
    auto parsed = ParseFlag(value);
    if (!parsed) return parsed.error();
    *std::get<bool*>(target) = *parsed;
  }
  Changed = true;
  return std::nullopt;
}

std::string_view Option::TypeName() const {
  if (std::holds_alternative<std::string*>(target)) return "string";
  if (std::holds_alternative<std::uint16_t*>(target)) return "uint16";
  return "";
}

// Compares the default's text, as the OptionSet creators wrote it, with the zero value of the
// option's kind.
bool Option::DefaultIsZero() const {
  if (std::holds_alternative<std::string*>(target)) return DefValue.empty();
  if (std::holds_alternative<std::uint16_t*>(target)) return DefValue == "0";
  return DefValue == "false";
}

Option& OptionSet::add(std::unique_ptr<Option> option) {
  options.push_back(std::move(option));
  return *options.back();
}

// The caller's variable takes the default at once and the option keeps a pointer to it, so the
// variable must outlive the option. Duplicate names are not checked; Lookup returns the first one
// added.
Option& OptionSet::Text(std::string& target, std::string name, char shorthand, std::string value,
                        std::string usage) {
  target = value;
  auto& option = add(std::make_unique<Option>(&target, std::move(name), shorthand, std::move(usage)));
  option.DefValue = std::move(value);
  return option;
}

Option& OptionSet::Uint16(std::uint16_t& target, std::string name, char shorthand, std::uint16_t value,
                          std::string usage) {
  target = value;
  auto& option = add(std::make_unique<Option>(&target, std::move(name), shorthand, std::move(usage)));
  option.DefValue = std::to_string(value);
  return option;
}

Option& OptionSet::Flag(bool& target, std::string name, char shorthand, bool value, std::string usage) {
  target = value;
  auto& option = add(std::make_unique<Option>(&target, std::move(name), shorthand, std::move(usage)));
  option.DefValue = value ? "true" : "false";
  return option;
}

Option* OptionSet::Lookup(std::string_view name) const {
  for (const auto& option : options) {
    if (option->Name == name) return option.get();
  }
  return nullptr;
}

Option* OptionSet::LookupShorthand(char shorthand) const {
  // A '\0' shorthand means none, so it never matches an option that has no shorthand.
  if (shorthand == '\0') return nullptr;
  for (const auto& option : options) {
    if (option->Shorthand == shorthand) return option.get();
  }
  return nullptr;
}

// Hidden options are left out here but stay reachable through Lookup and LookupShorthand.
std::vector<const Option*> OptionSet::Sorted() const {
  std::vector<const Option*> sorted;
  for (const auto& option : options) {
    if (!option->Hidden) sorted.push_back(option.get());
  }
  std::sort(sorted.begin(), sorted.end(), [](const Option* a, const Option* b) { return a->Name < b->Name; });
  return sorted;
}

// Two passes: the first builds each line's beginning and finds the longest, the second pads to it.
// "  -p, --port uint16" has 19 characters and "      --verbose" has 15, so port gets 3 spaces and
// verbose 7, and both texts start at column 22. String defaults are shown in double quotes.
std::string OptionUsages(const std::vector<const Option*>& options) {
  std::vector<std::string> starts;
  std::size_t longest = 0;
  for (const Option* option : options) {
    std::string start =
        option->Shorthand != '\0' ? std::string("  -") + option->Shorthand + ", --" : "      --";
    start += option->Name;
    if (!option->TypeName().empty()) start += " " + std::string(option->TypeName());
    longest = std::max(longest, start.size());
    starts.push_back(std::move(start));
  }
  std::string out;
  for (std::size_t i = 0; i < options.size(); ++i) {
    const Option& option = *options[i];
    out += starts[i];
    out.append(longest - starts[i].size() + 3, ' ');
    out += option.Usage;
    if (!option.DefaultIsZero()) {
      out += " (default ";
      out += option.TypeName() == "string" ? Quote(option.DefValue, Quoting::Double) : option.DefValue;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

}  // namespace zovi::cli
