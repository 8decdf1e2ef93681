// Network addresses as the program shows and compares them.
#pragma once

#include <asio/ip/address.hpp>

namespace zovi {

// An IPv4-mapped IPv6 address (::ffff:192.0.2.1) as the IPv4 address it carries; any other
// address as it is. A dual-stack listener sees IPv4 clients in the mapped form.
inline asio::ip::address Unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

}  // namespace zovi
