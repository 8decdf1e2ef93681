// URLs: parsing, serialising, query decoding and canonical query encoding.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zovi::url {

struct UserInfo {
  std::string username;
  std::string password;
  bool hasPassword = false;
};

struct Url {
  std::string scheme;            // lower case
  std::string opaque;            // for "scheme:opaque" forms without "//"
  std::optional<UserInfo> user;  // user information before the host, if any
  std::string host;              // host or host:port as written; IPv6 in brackets
  bool omitHost = false;         // "scheme:/path": an absolute path with no authority at all
  std::string path;              // decoded path
  std::string rawPath;           // the path as written, when it differs from the default encoding
  bool forceQuery = false;       // a "?" with nothing after it
  std::string rawQuery;          // the query as written, without "?"
  std::string fragment;          // decoded fragment, without "#"
  std::string rawFragment;

  // The URL written back as text.
  std::string String() const;
  // As String(), with any password replaced by "xxxxx"; for logs and messages. In the opaque
  // form ("scheme:user:password@host") everything before the last "@" is replaced.
  std::string Redacted() const;
  // The host without port and without IPv6 brackets.
  std::string Hostname() const;
  // The port after the host, or empty.
  std::string Port() const;
  // Escaped path and query as sent in an HTTP request line: "/" when the path is empty.
  std::string RequestUri() const;
};

// A text that does not parse as a URL but may still hold one with a password, fit to be shown:
// everything between its first "://" and its last "@" replaced by "xxxxx" ("ws://xxxxx@host/").
// Hiding more than the password is harmless in a text that names no usable URL.
std::string Redact(std::string_view text);

// Parses an absolute or relative URL. The error text names the input and the problem; when the
// input does not parse, the error shows it as Redact does.
Result<Url> Parse(std::string_view text);

// Query values: keys in byte order, each key's values in the order they came.
using Values = std::map<std::string, std::vector<std::string>>;

// Decodes a query: "&" and ";" separate pairs, "+" is a space, a pair with a broken
// escape is dropped.
Values ParseQuery(std::string_view query);

// Encodes values canonically: keys sorted, "k=v" joined by "&", query-component escaping.
std::string EncodeQuery(const Values& values);

// Query-component escaping: unreserved bytes kept, space as "+", others as %XX (upper case).
std::string QueryEscape(std::string_view s);
// Reverses QueryEscape; nullopt on a broken escape.
std::optional<std::string> QueryUnescape(std::string_view s);

}  // namespace zovi::url
