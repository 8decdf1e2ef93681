#include "net/proxy.h"

#include <asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "base/address.h"
#include "base/text.h"

namespace zovi::net {
namespace {

// An address with IPv4-mapped IPv6 addresses turned into IPv4, so that both spellings compare
// equal.
std::optional<asio::ip::address> parseIp(std::string_view text) {
  std::error_code ec;
  auto address = asio::ip::make_address(std::string(text), ec);
  if (ec) return std::nullopt;
  return Unmapped(address);
}

struct Cidr {
  asio::ip::address network;
  unsigned bits = 0;

  bool contains(const asio::ip::address& ip) const {
    if (ip.is_v4() != network.is_v4()) return false;
    auto prefixEqual = [this](const auto& a, const auto& b) {
      for (unsigned i = 0; i < bits; ++i) {
        unsigned byte = i / 8, shift = 7 - i % 8;
        if (((a[byte] >> shift) & 1) != ((b[byte] >> shift) & 1)) return false;
      }
      return true;
    };
    if (ip.is_v4()) return prefixEqual(ip.to_v4().to_bytes(), network.to_v4().to_bytes());
    return prefixEqual(ip.to_v6().to_bytes(), network.to_v6().to_bytes());
  }
};

std::optional<Cidr> parseCidr(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view bitsText = text.substr(slash + 1);
  if (bitsText.empty() || bitsText.size() > 3 ||
      !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::error_code ec;
  auto network = asio::ip::make_address(std::string(text.substr(0, slash)), ec);
  if (ec) return std::nullopt;
  unsigned bits = std::stoul(std::string(bitsText));
  if (bits > (network.is_v4() ? 32u : 128u)) return std::nullopt;
  return Cidr{network, bits};
}

bool portMatches(std::string_view wanted, std::string_view port) { return wanted.empty() || wanted == port; }

// One NO_PROXY entry against a lower-case host (and its address, when it is one).
bool entryMatches(std::string_view entry, std::string_view host, const std::optional<asio::ip::address>& ip,
                  std::string_view port) {
  if (auto cidr = parseCidr(entry)) return ip && cidr->contains(*ip);

  std::string_view entryHost = entry;
  std::string_view entryPort;
  if (auto split = SplitHostPort(entry)) {
    if (split->host.empty()) return false;  // ":80" names no host
    entryHost = split->host;
    entryPort = split->port;
  }
  if (auto entryIp = parseIp(entryHost)) return ip && *entryIp == *ip && portMatches(entryPort, port);
  if (entryHost.empty()) return false;

  // "example.com" matches itself and its subdomains; ".example.com" and "*.example.com" only
  // the subdomains.
  std::string suffix(entryHost);
  bool matchesItself = false;
  if (suffix.starts_with("*.")) suffix.erase(0, 1);
  if (!suffix.starts_with(".")) {
    matchesItself = true;
    suffix.insert(0, ".");
  }
  bool hostMatches = host.ends_with(suffix) || (matchesItself && host == std::string_view(suffix).substr(1));
  return hostMatches && portMatches(entryPort, port);
}

std::optional<std::string> firstSet(const Getenv& getenv, std::string_view upper,
                                    std::string_view lowerName) {
  for (auto name : {upper, lowerName}) {
    if (auto value = getenv(name); value && !value->empty()) return value;
  }
  return std::nullopt;
}

// A proxy value as a URL; "host:port" and other texts without "://" count as http.
Result<url::Url> parseProxy(const std::string& value) {
  auto parsed = url::Parse(value);
  if (parsed && !parsed->scheme.empty() && !parsed->host.empty()) return parsed;
  if (value.find("://") != std::string::npos) {
    if (parsed) return parsed;
    return Error("invalid proxy address " + Quote(url::Redact(value), Quoting::Inline) + ": " +
                 parsed.error().message);
  }
  // Read as http, the value's password lies before its last "@": the error of that form, which
  // hides it, is the one to show.
  const std::string withScheme = "http://" + value;
  auto asHttp = url::Parse(withScheme);
  if (asHttp) return asHttp;
  if (parsed) return parsed;
  return Error("invalid proxy address " + Quote(url::Redact(withScheme), Quoting::Inline) + ": " +
               asHttp.error().message);
}

}  // namespace

bool BypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port) {
  std::string lowerHost = ToLower(host);
  auto ip = parseIp(lowerHost);
  if (lowerHost == "localhost" || (ip && ip->is_loopback())) return true;

  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string entry = ToLower(Trim(noProxy.substr(0, comma)));
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    if (entryMatches(entry, lowerHost, ip, port)) return true;
  }
  return false;
}

Result<std::optional<url::Url>> ProxyFromEnvironment(const url::Url& target, const Getenv& getenv) {
  bool secure = target.scheme == "wss" || target.scheme == "https";
  auto value =
      secure ? firstSet(getenv, "HTTPS_PROXY", "https_proxy") : firstSet(getenv, "HTTP_PROXY", "http_proxy");
  if (!value) return std::optional<url::Url>();

  std::string port = target.Port();
  if (port.empty()) port = secure ? "443" : "80";
  if (BypassesProxy(firstSet(getenv, "NO_PROXY", "no_proxy").value_or(""), target.Hostname(), port)) {
    return std::optional<url::Url>();
  }

  auto proxy = parseProxy(*value);
  if (!proxy) return proxy.error();
  return std::optional<url::Url>(std::move(proxy).value());
}

}  // namespace zovi::net
