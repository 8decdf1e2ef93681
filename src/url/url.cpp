#include "url/url.h"

#include <asio/ip/address_v6.hpp>

#include <algorithm>
#include <functional>

#include "base/text.h"

namespace zovi::url {
namespace {

// Which part of a URL a text belongs to; each part leaves different bytes unescaped.
enum class Part { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isAlnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isHex(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

unsigned char unhex(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool isOneOf(unsigned char c, std::string_view set) { return set.find(static_cast<char>(c)) != set.npos; }

// Whether byte c must be percent-escaped when written into the given part.
bool shouldEscape(unsigned char c, Part part) {
  if (isAlnum(c)) return false;
  if ((part == Part::Host || part == Part::Zone) && isOneOf(c, "!$&'()*+,;=:[]<>\"")) return false;
  if (isOneOf(c, "-_.~")) return false;
  if (isOneOf(c, "$&+,/:;=?@")) {  // reserved
    switch (part) {
      case Part::Path:
        return c == '?';
      case Part::PathSegment:
        return isOneOf(c, "/;,?");
      case Part::UserPassword:
        return isOneOf(c, "@/?:");
      case Part::QueryComponent:
        return true;
      case Part::Fragment:
        return false;
      default:
        return true;
    }
  }
  if (part == Part::Fragment && isOneOf(c, "!()*")) return false;
  return true;
}

constexpr std::string_view kHidden = "xxxxx";

// The part of a text that may hold a password when the text does not parse as a URL: what lies
// between its first "://" and its last "@". Empty when there is none.
std::string_view secretRegion(std::string_view text) {
  const std::size_t scheme = text.find("://");
  const std::size_t at = text.rfind('@');
  if (scheme == std::string_view::npos || at == std::string_view::npos || at < scheme + 3) return {};
  return text.substr(scheme + 3, at - scheme - 3);
}

// `piece`, a part of a text whose secret region is `secret`, with whatever of it lies in that
// region replaced by "xxxxx".
std::string hideSecret(std::string_view piece, std::string_view secret) {
  if (secret.empty()) return std::string(piece);
  std::less<const char*> before;
  const char* from = std::max(piece.data(), secret.data(), before);
  const char* to = std::min(piece.data() + piece.size(), secret.data() + secret.size(), before);
  if (!before(from, to)) return std::string(piece);
  std::string out(piece.substr(0, static_cast<std::size_t>(from - piece.data())));
  out += kHidden;
  out += piece.substr(static_cast<std::size_t>(to - piece.data()));
  return out;
}

// A piece of the text being parsed, for an error message: in double quotes, escaped, and with
// any part of the secret region hidden.
std::string quote(std::string_view piece, std::string_view secret) {
  return Quote(hideSecret(piece, secret), Quoting::Double);
}

std::string escape(std::string_view s, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (!shouldEscape(c, part)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && part == Part::QueryComponent) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Decodes the escapes of a part. `secret` is the secret region of the whole text being parsed,
// hidden in the error's quoted piece.
Result<std::string> unescape(std::string_view s, Part part, std::string_view secret = {}) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        return Error("invalid URL escape " + quote(s.substr(i, 3), secret));
      }
      unsigned char v = unhex(s[i + 1]) << 4 | unhex(s[i + 2]);
      // In a host only non-ASCII bytes may be escaped (and "%25" in a zone); in a zone also
      // the bytes a host may not contain.
      if (part == Part::Host && unhex(s[i + 1]) < 8 && s.substr(i, 3) != "%25") {
        return Error("invalid URL escape " + quote(s.substr(i, 3), secret));
      }
      if (part == Part::Zone && v < 0x80 && s.substr(i, 3) != "%25" && v != ' ' &&
          shouldEscape(v, Part::Host)) {
        return Error("invalid URL escape " + quote(s.substr(i, 3), secret));
      }
      out += static_cast<char>(v);
      i += 2;
    } else if (c == '+' && part == Part::QueryComponent) {
      out += ' ';
    } else {
      if ((part == Part::Host || part == Part::Zone) && c < 0x80 && shouldEscape(c, part)) {
        return Error("invalid character " + quote(s.substr(i, 1), secret) + " in host name");
      }
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Whether a raw (already escaped) text is a valid spelling of the given part.
bool validEncoded(std::string_view s, Part part) {
  return std::all_of(s.begin(), s.end(), [part](unsigned char c) {
    return isOneOf(c, "!$&'()*+,;=:@[]%") || !shouldEscape(c, part);
  });
}

// ":" followed by digits only, or nothing at all.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool validUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return isAlnum(c) || isOneOf(c, "-._:~!$&'()*+,;=%@"); });
}

bool containsControlByte(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7f;
  });
}

// Splits "scheme:rest". A text that does not start with a valid scheme has none.
Result<std::pair<std::string, std::string_view>> splitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error("missing protocol scheme");
      return std::pair{ToLower(raw.substr(0, i)), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string(), raw};
}

Result<std::string> parseHost(std::string_view host, std::string_view secret) {
  if (!host.empty() && host[0] == '[') {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error("missing ']' in host");
    std::string_view colonPort = host.substr(close + 1);
    if (!validOptionalPort(colonPort))
      return Error("invalid port " + quote(colonPort, secret) + " after host");
    std::string_view inside = host.substr(1, close - 1);
    size_t zone = inside.find("%25");
    std::string_view address = zone == std::string_view::npos ? inside : inside.substr(0, zone);
    std::error_code invalid;
    (void)asio::ip::make_address_v6(std::string(address), invalid);
    if (invalid) {
      return Error("invalid IPv6 address " + quote(address, secret) + " in host");
    }
    if (zone != std::string_view::npos) {
      auto zoneText = unescape(inside.substr(zone), Part::Zone, secret);
      if (!zoneText) return zoneText.error();
      auto port = unescape(host.substr(close), Part::Host, secret);
      if (!port) return port.error();
      return "[" + std::string(address) + *zoneText + *port;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view colonPort = host.substr(colon);
    if (!validOptionalPort(colonPort))
      return Error("invalid port " + quote(colonPort, secret) + " after host");
  }
  return unescape(host, Part::Host, secret);
}

Status parseAuthority(std::string_view authority, Url& url, std::string_view secret) {
  size_t at = authority.rfind('@');
  auto host = parseHost(at == std::string_view::npos ? authority : authority.substr(at + 1), secret);
  if (!host) return host.error();
  url.host = *host;
  if (at == std::string_view::npos) return std::nullopt;

  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Error("invalid userinfo");
  UserInfo user;
  size_t colon = userinfo.find(':');
  auto name = unescape(userinfo.substr(0, colon), Part::UserPassword, secret);
  if (!name) return name.error();
  user.username = *name;
  if (colon != std::string_view::npos) {
    auto password = unescape(userinfo.substr(colon + 1), Part::UserPassword, secret);
    if (!password) return password.error();
    user.password = *password;
    user.hasPassword = true;
  }
  url.user = std::move(user);
  return std::nullopt;
}

Status setPath(std::string_view raw, Url& url, std::string_view secret) {
  auto path = unescape(raw, Part::Path, secret);
  if (!path) return path.error();
  url.path = *path;
  url.rawPath = escape(url.path, Part::Path) == raw ? "" : std::string(raw);
  return std::nullopt;
}

Status setFragment(std::string_view raw, Url& url, std::string_view secret) {
  auto fragment = unescape(raw, Part::Fragment, secret);
  if (!fragment) return fragment.error();
  url.fragment = *fragment;
  url.rawFragment = escape(url.fragment, Part::Fragment) == raw ? "" : std::string(raw);
  return std::nullopt;
}

// Parses everything but the fragment.
Result<Url> parseWithoutFragment(std::string_view raw, std::string_view secret) {
  if (containsControlByte(raw)) return Error("invalid control character in URL");
  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  auto scheme = splitScheme(raw);
  if (!scheme) return scheme.error();
  url.scheme = scheme->first;
  std::string_view rest = scheme->second;

  if (!rest.empty() && rest.back() == '?' && std::count(rest.begin(), rest.end(), '?') == 1) {
    url.forceQuery = true;
    rest.remove_suffix(1);
  } else if (size_t q = rest.find('?'); q != std::string_view::npos) {
    url.rawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (rest.empty() || rest[0] != '/') {
    if (!url.scheme.empty()) {
      url.opaque = std::string(rest);
      return url;
    }
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Error("first path segment in URL cannot contain colon");
    }
  }

  if (rest.starts_with("//") && (!url.scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (auto failed = parseAuthority(authority, url, secret)) return *failed;
  } else if (!url.scheme.empty() && rest.starts_with("/")) {
    url.omitHost = true;
  }
  if (auto failed = setPath(rest, url, secret)) return *failed;
  return url;
}

std::string escapedPath(const Url& url) {
  if (!url.rawPath.empty() && validEncoded(url.rawPath, Part::Path)) {
    auto decoded = unescape(url.rawPath, Part::Path);
    if (decoded && *decoded == url.path) return url.rawPath;
  }
  if (url.path == "*") return "*";
  return escape(url.path, Part::Path);
}

std::string escapedFragment(const Url& url) {
  if (!url.rawFragment.empty() && validEncoded(url.rawFragment, Part::Fragment)) {
    auto decoded = unescape(url.rawFragment, Part::Fragment);
    if (decoded && *decoded == url.fragment) return url.rawFragment;
  }
  return escape(url.fragment, Part::Fragment);
}

std::string userText(const UserInfo& user) {
  std::string s = escape(user.username, Part::UserPassword);
  if (user.hasPassword) s += ":" + escape(user.password, Part::UserPassword);
  return s;
}

// Host and port of "host:port", "[v6]:port" or "host", brackets removed. A port that is not
// all digits stays part of the host.
HostPort hostAndPort(std::string_view hostPort) {
  auto split = SplitHostPort(hostPort);
  if (split &&
      std::all_of(split->port.begin(), split->port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return *split;
  }
  if (hostPort.size() >= 2 && hostPort.front() == '[' && hostPort.back() == ']') {
    hostPort = hostPort.substr(1, hostPort.size() - 2);
  }
  return {hostPort, {}};
}

}  // namespace

Result<Url> Parse(std::string_view text) {
  size_t hash = text.find('#');
  std::string_view main = text.substr(0, hash);
  // A text that does not parse may still hold a password: the message hides it.
  const std::string_view secret = secretRegion(text);
  auto url = parseWithoutFragment(main, secret);
  if (!url) return Error("parse " + quote(main, secret) + ": " + url.error().message);
  if (hash == std::string_view::npos) return url;
  if (auto failed = setFragment(text.substr(hash + 1), *url, secret)) {
    return Error("parse " + quote(text, secret) + ": " + failed->message);
  }
  return url;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    if (!scheme.empty() || !host.empty() || user) {
      if (!(omitHost && host.empty() && !user)) {
        if (!host.empty() || !path.empty() || user) out += "//";
        if (user) out += userText(*user) + "@";
        if (!host.empty()) out += escape(host, Part::Host);
      }
    }
    std::string p = escapedPath(*this);
    if (!p.empty() && p[0] != '/' && !host.empty()) out += '/';
    if (out.empty()) {
      // A relative path whose first segment holds a colon would read as a scheme.
      if (p.substr(0, p.find('/')).find(':') != std::string::npos) out += "./";
    }
    out += p;
  }
  if (forceQuery || !rawQuery.empty()) out += "?" + rawQuery;
  if (!fragment.empty()) out += "#" + escapedFragment(*this);
  return out;
}

std::string Url::Redacted() const {
  Url copy = *this;
  if (copy.user && copy.user->hasPassword) copy.user->password = kHidden;
  // "scheme:user:password@host" has no user information of its own: hide all before the "@".
  if (std::size_t at = copy.opaque.rfind('@'); at != std::string::npos) copy.opaque.replace(0, at, kHidden);
  return copy.String();
}

std::string Url::Hostname() const { return std::string(hostAndPort(host).host); }

std::string Url::Port() const { return std::string(hostAndPort(host).port); }

std::string Url::RequestUri() const {
  std::string result = opaque;
  if (result.empty()) {
    result = escapedPath(*this);
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (forceQuery || !rawQuery.empty()) result += "?" + rawQuery;
  return result;
}

Values ParseQuery(std::string_view query) {
  Values values;
  while (!query.empty()) {
    size_t end = query.find_first_of("&;");
    std::string_view piece = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    auto key = QueryUnescape(piece.substr(0, eq));
    auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
    if (!key || !value) continue;
    values[*key].push_back(*value);
  }
  return values;
}

std::string EncodeQuery(const Values& values) {
  std::vector<std::string> pairs;
  for (const auto& [key, list] : values) {
    std::string escapedKey = QueryEscape(key);
    for (const auto& value : list) pairs.push_back(escapedKey + "=" + QueryEscape(value));
  }
  return Join(pairs, "&");
}

std::string QueryEscape(std::string_view s) { return escape(s, Part::QueryComponent); }

std::optional<std::string> QueryUnescape(std::string_view s) {
  auto decoded = unescape(s, Part::QueryComponent);
  if (!decoded) return std::nullopt;
  return std::move(decoded).value();
}

std::string Redact(std::string_view text) { return hideSecret(text, secretRegion(text)); }

}  // namespace zovi::url
