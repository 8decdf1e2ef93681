// Text pieces every layer shares: quoting for each kind of text the program shows, UTF-8
// decoding, base64, host:port, joining and trimming. One of each, so that no two texts of the
// program escape, split or trim the same input differently.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zovi {

// ---- UTF-8 (RFC 3629: no overlong form, no surrogate, nothing above U+10FFFF)

struct Rune {
  char32_t value = 0;     // the code point; the byte itself when not valid
  std::size_t width = 0;  // bytes taken: 1 to 4, 0 only for an empty text
  bool valid = false;     // false for a byte that begins no well-formed sequence
};

// The code point at the start of `s`. A byte that begins no well-formed sequence is taken
// alone (width 1, valid false), so a loop over a text always moves on.
inline Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {};
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  auto cont = [&](std::size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && at(i) >= lo && at(i) <= hi;
  };
  const unsigned char b = at(0);
  if (b < 0x80) return {b, 1, true};
  if (b >= 0xC2 && b <= 0xDF && cont(1)) return {(char32_t{b} & 0x1F) << 6 | (at(1) & 0x3F), 2, true};
  if (b >= 0xE0 && b <= 0xEF && cont(1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) && cont(2)) {
    return {(char32_t{b} & 0x0F) << 12 | (char32_t{at(1)} & 0x3F) << 6 | (at(2) & 0x3F), 3, true};
  }
  if (b >= 0xF0 && b <= 0xF4 && cont(1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) && cont(2) &&
      cont(3)) {
    return {(char32_t{b} & 0x07) << 18 | (char32_t{at(1)} & 0x3F) << 12 | (char32_t{at(2)} & 0x3F) << 6 |
                (at(3) & 0x3F),
            4, true};
  }
  return {b, 1, false};
}

bool IsValidUtf8(std::string_view s);

// Appends the UTF-8 form of a code point; one that no UTF-8 text can hold (a surrogate,
// anything above U+10FFFF) is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// Whether a terminal shows the character as a glyph of its own: not a control (C0, DEL, C1),
// not a format character (such as the bidirectional overrides), no blank but the ASCII space,
// no line or paragraph separator, nothing for private use, no non-character.
bool IsPrintable(char32_t c);

// ---- Quoting

// Each kind of text that shows others' bytes, and how it escapes them.
enum class Quoting {
  // A JSON string in a log record, escaped byte by byte: \" \\ \n \r \t, other bytes below 0x20
  // as \u00XX, well-formed UTF-8 kept (0x7F and C1 included), any other byte at or above 0x80
  // as \ufffd.
  Json,
  // A text quoted in a message ("unknown command %q"): double quotes around it, a backslash
  // before a double quote or backslash inside, \a \b \f \n \r \t \v, \xNN for other ASCII
  // controls and for bytes that are not UTF-8, \uNNNN or \UNNNNNNNN for any other character
  // that cannot be printed.
  Double,
  // One character quoted in a message ('x'): as Double, between single quotes, with \'.
  Single,
  // Back-quotes around the text when it can stand there unchanged (printable characters and
  // tabs, no back-quote), otherwise as Double.
  Back,
  // Others' text inside a message, without quotes: what cannot be printed is escaped as in
  // Double (line feeds and tabs included); quotes and backslashes stay.
  Inline,
  // A whole message about to be written to a terminal: as Inline, but the line feeds and tabs
  // that lay out the program's own messages are kept.
  Terminal,
};

void AppendQuoted(std::string& out, std::string_view text, Quoting mode);
std::string Quote(std::string_view text, Quoting mode);

// ---- Base64 (RFC 4648, standard alphabet, with padding)

std::string Base64(std::string_view bytes);

// ---- host:port

struct HostPort {
  std::string_view host;  // without the square brackets of "[host]:port"
  std::string_view port;  // may be empty ("host:")
};

// Splits "host:port" or "[host]:port". None when there is no port separator, when an
// unbracketed host holds a colon, or when the brackets are misplaced or nested.
std::optional<HostPort> SplitHostPort(std::string_view text);

// "host:port", or "[host]:port" when the host holds a colon (an IPv6 address).
std::string JoinHostPort(std::string_view host, std::string_view port);

// ---- Letter case (ASCII letters only; every other byte, UTF-8 included, is kept)

constexpr char ToLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ToLower(std::string_view s);

// Whether `a` and `b` are the same text when ASCII letters are compared without their case.
bool EqualFold(std::string_view a, std::string_view b);

// The Levenshtein distance of the two texts (insertions, deletions and replacements), ASCII
// letters compared without their case: how far a mistyped command or setting is from a real one.
std::size_t EditDistance(std::string_view a, std::string_view b);

// ---- Joining and trimming

// The parts with `separator` between each two.
template <typename Parts>
std::string Join(const Parts& parts, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& part : parts) {
    if (!first) out += separator;
    out += std::string_view(part);
    first = false;
  }
  return out;
}

// Space, tab, line feed and carriage return.
inline constexpr std::string_view kBlanks = " \t\n\r";

// `s` without the characters of `set` at either end (Trim) or at its end (TrimEnd).
std::string_view Trim(std::string_view s, std::string_view set = kBlanks);
std::string_view TrimEnd(std::string_view s, std::string_view set = kBlanks);

}  // namespace zovi
