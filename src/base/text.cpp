/*
 * Implements the shared text helpers: every quoting mode goes through either a JSON escaper or a
 * general escaper. Both walk the text with DecodeRune, which consumes a malformed byte alone, so
 * each loop always advances. IsPrintable decides which decoded characters get escaped, using a
 * sorted range table searched by binary search plus separate non-character tests. UTF-8 checking
 * and encoding, base64, host:port handling, case folding, edit distance and trimming stand on
 * their own.
 */
#include "base/text.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace zovi {
namespace {

// Hex escapes use lowercase digits, so the byte 0xAB is written "ab".
constexpr char kLowerHex[] = "0123456789abcdef";

// Code points a terminal does not show as a glyph of their own, from the Unicode character
// database: controls (Cc), format characters (Cf), blanks other than the space (Zs), line and
// paragraph separators (Zl, Zp), surrogates and private use (Cs, Co); sorted, inclusive. The
// non-characters (U+FDD0..U+FDEF and the last two of every plane) are tested apart.
struct Range {
  char32_t first;
  char32_t last;
};
// Must stay sorted by first and non-overlapping, because IsPrintable binary-searches on first and
// then looks only at the range just before.
constexpr Range kNotPrintable[] = {
    {0x0000, 0x001F},    {0x007F, 0x00A0},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x1680, 0x1680},
    {0x180E, 0x180E},    {0x2000, 0x200F},   {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
    {0xD800, 0xF8FF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x13438},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001}, {0xE0020, 0xE007F},
    {0xF0000, 0x10FFFF},
};

// Bytes that go into a JSON string as they are: 0x20 to 0x7F except the quote and backslash.
constexpr std::array<bool, 256> kJsonPlain = [] {
  // plain{} starts every entry false, so bytes below 0x20 and at or above 0x80 are never copied as
  // they are.
  std::array<bool, 256> plain{};
  for (int b = 0x20; b <= 0x7F; ++b) plain[b] = b != '"' && b != '\\';
  return plain;
}();

void appendHex(std::string& out, std::string_view prefix, std::uint32_t value, int digits) {
  out += prefix;
  // Writes exactly `digits` nibbles, most significant first. For example, 0x1F with 2 digits gives
  // shift 4 → "1", then shift 0 → "f".
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kLowerHex[(value >> shift) & 0xF]);
}

void appendJson(std::string& out, std::string_view s) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t run = i;
    while (run < s.size() && kJsonPlain[static_cast<unsigned char>(s[run])]) ++run;
    out.append(s.data() + i, run - i);
    if (run == s.size()) break;
    i = run;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      const Rune rune = DecodeRune(s.substr(i));
      if (rune.valid) {
        out.append(s.data() + i, rune.width);
      } else {
        out += "\\ufffd";
      }
      i += rune.width;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        appendHex(out, "\\u00", b, 2);
    }
    ++i;
  }
  out.push_back('"');
}

// The short escape of an ASCII control (\n for a line feed), or none.
const char* shortEscape(char32_t c) {
  switch (c) {
    case '\a':
      return "\\a";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\v':
      return "\\v";
    default:
      return nullptr;
  }
}

// The escapes of messages, between `quote` characters (none for '\0'). `keepLayout` keeps line
// feeds and tabs as they are.
void appendEscaped(std::string& out, std::string_view s, char quote, bool keepLayout) {
  if (quote != '\0') out.push_back(quote);
  // The branch order decides each escape: malformed bytes, then the quote and backslash (only when
  // quoted), then characters copied as they are, then short escapes, then hex by size.
  for (std::size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    const char32_t c = rune.value;
    if (!rune.valid) {
      // For a malformed byte, value holds the byte itself, so it shows as \xNN of that byte.
      appendHex(out, "\\x", c, 2);
    } else if (quote != '\0' && (c == static_cast<unsigned char>(quote) || c == '\\')) {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (IsPrintable(c) || (keepLayout && (c == '\n' || c == '\t'))) {
      out.append(s.data() + i, rune.width);
    } else if (const char* escape = shortEscape(c)) {
      out += escape;
    } else if (c < 0x80) {
      appendHex(out, "\\x", c, 2);
    } else if (c < 0x10000) {
      appendHex(out, "\\u", c, 4);
    } else {
      appendHex(out, "\\U", c, 8);
    }
    i += rune.width;
  }
  if (quote != '\0') out.push_back(quote);
}

bool canBackquote(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    // A tab may stand inside back-quotes, but a line feed or a malformed byte sends the text to
    // double quotes.
    if (!rune.valid || rune.value == '`' || (!IsPrintable(rune.value) && rune.value != '\t')) return false;
    i += rune.width;
  }
  return true;
}

}  // namespace

// An empty text is valid.
bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Rune rune = DecodeRune(s.substr(i));
    if (!rune.valid) return false;
    i += rune.width;
  }
  return true;
}

void AppendUtf8(std::string& out, char32_t c) {
  // Replacing these before encoding keeps the output well-formed. For example, 0xD800 is written
  // as EF BF BD.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    // For example, U+00E9 gives 0xC0|3 = 0xC3, then 0x80|0x29 = 0xA9.
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsPrintable(char32_t c) {
  if (c >= 0x20 && c < 0x7F) return true;
  // (c & 0xFFFE) == 0xFFFE matches the last two code points of each plane, such as U+1FFFE and
  // U+1FFFF.
  if ((c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE) return false;
  const Range* end = std::end(kNotPrintable);
  // upper_bound finds the first range starting above c, so only the range before it can contain c.
  // For example, 0xAD lands just after {0xAD,0xAD} and is not printable, while 0xE9 lies past that
  // range's last and is printable.
  const Range* range = std::upper_bound(std::begin(kNotPrintable), end, c,
                                        [](char32_t v, const Range& r) { return v < r.first; });
  return range == std::begin(kNotPrintable) || c > (range - 1)->last;
}

void AppendQuoted(std::string& out, std::string_view text, Quoting mode) {
  switch (mode) {
    case Quoting::Json:
      appendJson(out, text);
      return;
    case Quoting::Double:
      appendEscaped(out, text, '"', false);
      return;
    case Quoting::Single:
      appendEscaped(out, text, '\'', false);
      return;
    case Quoting::Back:
      if (canBackquote(text)) {
        out.push_back('`');
        out += text;
        out.push_back('`');
      } else {
        appendEscaped(out, text, '"', false);
      }
      return;
    case Quoting::Inline:
      appendEscaped(out, text, '\0', false);
      return;
    case Quoting::Terminal:
      appendEscaped(out, text, '\0', true);
      return;
  }
}

std::string Quote(std::string_view text, Quoting mode) {
  std::string out;
  // The two extra bytes are for the quotes in the common case; escapes grow the string further as
  // needed.
  out.reserve(text.size() + 2);
  AppendQuoted(out, text, mode);
  return out;
}

std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  auto at = [&](std::size_t i) { return std::uint32_t{static_cast<unsigned char>(bytes[i])}; };
  std::string out;
  // The output is always 4 characters per started group of 3 bytes; for example, 5 bytes give 8
  // characters.
  out.reserve(4 * ((bytes.size() + 2) / 3));
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // A tail of two bytes gives three characters and one '='; a tail of one byte gives two
  // characters and "==". For example, "M" encodes as "TQ==".
  if (i < bytes.size()) {
    const bool two = i + 1 < bytes.size();
    const std::uint32_t v = at(i) << 16 | (two ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += two ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<HostPort> SplitHostPort(std::string_view text) {
  // Splits at the last colon. "[::1]:80" gives host "::1" and port "80", while "::1:80" is refused
  // because the unbracketed host holds colons.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::nullopt;
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  // Catches stray brackets such as "a]:80" or "[a]]:80".
  if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
  return HostPort{host, text.substr(colon + 1)};
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  out.reserve(host.size() + port.size() + 3);
  // Any colon in the host gets brackets, so the result splits back through SplitHostPort.
  const bool bracket = host.find(':') != std::string_view::npos;
  if (bracket) out.push_back('[');
  out += host;
  if (bracket) out.push_back(']');
  out.push_back(':');
  out += port;
  return out;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ToLower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Keeps a single row of the table. diagonal holds the previous row's value at j-1 before row[j]
  // is overwritten. For example, "Port" against "port" is 0, and "port" against "post" is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const std::size_t cost = ToLower(a[i - 1]) == ToLower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + cost});
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string_view Trim(std::string_view s, std::string_view set) {
  const std::size_t first = s.find_first_not_of(set);
  // A text made only of characters from the set trims to empty; every result is a view into `s`.
  if (first == std::string_view::npos) return {};
  return TrimEnd(s.substr(first), set);
}

std::string_view TrimEnd(std::string_view s, std::string_view set) {
  const std::size_t last = s.find_last_not_of(set);
  return last == std::string_view::npos ? std::string_view() : s.substr(0, last + 1);
}

}  // namespace zovi
