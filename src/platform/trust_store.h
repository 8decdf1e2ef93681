// The certificates of the authorities that the system trusts, for verifying TLS servers.
#pragma once

#include <openssl/ssl.h>

#include <system_error>

namespace zovi::platform {

// Lets `context` verify servers against the system's trusted roots: the system's certificate
// files on POSIX systems, the "ROOT" certificate store of Windows.
std::error_code LoadTrustedRoots(SSL_CTX* context);

}  // namespace zovi::platform
