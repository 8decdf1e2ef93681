// Which proxy, if any, carries a connection: the environment convention of HTTP clients.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "net/dial.h"
#include "url/url.h"

namespace zovi::net {

// The proxy for a ws or wss target: HTTPS_PROXY (else https_proxy) for wss, HTTP_PROXY (else
// http_proxy) for ws, unless NO_PROXY (else no_proxy) or the loopback rule sends the target
// directly. nullopt means a direct connection. A value without a scheme is an http proxy.
Result<std::optional<url::Url>> ProxyFromEnvironment(const url::Url& target, const Getenv& getenv);

// Whether host:port is reached directly under a NO_PROXY list: comma-separated host names,
// domain suffixes (with or without a leading "." or "*."), IP addresses, CIDR ranges, each
// optionally with ":port", or "*". "localhost" and loopback addresses are always direct.
bool BypassesProxy(std::string_view noProxy, std::string_view host, std::string_view port);

}  // namespace zovi::net
