#include "platform/trust_store.h"

#include <asio/ssl/error.hpp>

#include <openssl/err.h>

namespace zovi::platform {

std::error_code LoadTrustedRoots(SSL_CTX* context) {
  if (SSL_CTX_set_default_verify_paths(context) != 1) {
    return std::error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
  }
  return {};
}

}  // namespace zovi::platform
