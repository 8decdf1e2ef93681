#include "logging/quote.h"

#include <cstdio>

#include "logging/utf8.h"

namespace zovi::logging {
namespace {

// Code points beyond ASCII that are not shown as they are: controls, blanks other than the
// ASCII space, format characters, line and paragraph separators, private use, non-characters.
bool printable(char32_t c) {
  if (c < 0xA0) return false;
  if (c == 0xA0 || c == 0xAD || c == 0x1680 || c == 0x180E || c == 0x202F || c == 0x205F || c == 0x3000 ||
      c == 0xFEFF || c == 0x061C || c == 0x06DD || c == 0x070F)
    return false;
  if ((c >= 0x0600 && c <= 0x0605) || (c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
      (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE000 && c <= 0xF8FF) ||
      c >= 0xF0000 || (c & 0xFFFE) == 0xFFFE)
    return false;
  return true;
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%s%0*x", prefix, digits, value);
  out += buf;
}

}  // namespace

std::string Quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x80) {
      std::size_t n = wellFormedSequenceLength(text.substr(i));
      if (n == 0) {
        appendHex(out, "\\x", b, 2);
        ++i;
        continue;
      }
      char32_t c = decodeSequence(text.substr(i), n);
      if (printable(c)) {
        out.append(text.substr(i, n));
      } else if (c < 0x10000) {
        appendHex(out, "\\u", c, 4);
      } else {
        appendHex(out, "\\U", c, 8);
      }
      i += n;
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      case '\v':
        out += "\\v";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          appendHex(out, "\\x", b, 2);
        } else {
          out.push_back(static_cast<char>(b));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace zovi::logging
