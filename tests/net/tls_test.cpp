#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <cstdlib>

#include "net/dial.h"
#include "net_test_util.h"
#include "support/certificates.h"

namespace zovi::net {
namespace {

using namespace asio::experimental::awaitable_operators;
using test::Listener;
using ::testing::HasSubstr;

// The certificates: a test authority, which the process trusts through SSL_CERT_FILE (read when
// the client's TLS context is first made), leaves signed by it for "radio.example",
// "other.example" and the address 127.0.0.1, and a self-signed leaf for "radio.example".
testing::TestCertificates& certificates() {
  auto& made = testing::TestCertificates::Get();
  made.Make("radio.example", "DNS:radio.example");
  made.Make("other.example", "DNS:other.example");
  made.Make("ip", "IP:127.0.0.1");
  made.Make("self", "DNS:radio.example", /*selfSigned=*/true);
  setenv("SSL_CERT_FILE", made.Authority().c_str(), 1);
  return made;
}

// A TLS server for one connection with the named certificate: it records the name the client
// sent by SNI and answers "ping" with "pong".
struct TlsServer {
  asio::ssl::context context{asio::ssl::context::tls_server};
  Listener listener;
  std::string serverName = "(not reached)";

  TlsServer(asio::io_context& io, const std::string& certificate) : listener(io) {
    context.use_certificate_chain_file(certificates().Chain(certificate));
    context.use_private_key_file(certificates().Key(certificate), asio::ssl::context::pem);
  }
};

asio::awaitable<void> serveOnce(TlsServer& server) {
  auto [ec, socket] = co_await server.listener.acceptor.async_accept(kUseTuple);
  if (ec) co_return;
  asio::ssl::stream<asio::ip::tcp::socket> tls(std::move(socket), server.context);
  auto [handshakeError] = co_await tls.async_handshake(asio::ssl::stream_base::server, kUseTuple);
  if (handshakeError) co_return;
  const char* name = SSL_get_servername(tls.native_handle(), TLSEXT_NAMETYPE_host_name);
  server.serverName = name ? name : "(none)";
  std::string ping(4, '\0');
  auto [readError, n] = co_await asio::async_read(tls, asio::buffer(ping), kUseTuple);
  if (!readError && ping == "ping") co_await asio::async_write(tls, asio::buffer("pong", 4), kUseTuple);
}

// An HTTP proxy for one tunnel to 127.0.0.1:port; it records the request head.
asio::awaitable<void> tunnelOnce(Listener& listener, uint16_t port, std::string& request) {
  auto [ec, client] = co_await listener.acceptor.async_accept(kUseTuple);
  if (ec) co_return;
  request = co_await test::ReadHead(client);
  asio::ip::tcp::socket server(client.get_executor());
  auto [connectError] = co_await server.async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), kUseTuple);
  if (connectError) co_return;
  co_await test::WriteAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  co_await (test::Pipe(client, server) && test::Pipe(server, client));
}

// Names are dialled through an HTTP CONNECT tunnel, which passes them on unresolved, so the
// name checks run on any machine whatever its name look-up knows; addresses are dialled direct.
TEST(DialTls, VerifiesTheServer) {
  struct Case {
    std::string certificate;
    std::string target;
    bool insecure;
    std::string result;  // "pong", or a part of the error text
    std::string serverName;
  };
  const Case cases[] = {
      {"radio.example", "wss://radio.example:{port}/", false, "pong", "radio.example"},
      {"radio.example", "wss://RADIO.EXAMPLE:{port}/", false, "pong", "RADIO.EXAMPLE"},
      {"radio.example", "wss://127.0.0.1:{port}/", false, "IP address mismatch", "(not reached)"},
      {"radio.example", "wss://127.0.0.1:{port}/", true, "pong", "(none)"},
      {"ip", "wss://127.0.0.1:{port}/", false, "pong", "(none)"},
      {"self", "wss://radio.example:{port}/", false, "self-signed certificate", "(not reached)"},
      {"self", "wss://radio.example:{port}/", true, "pong", "radio.example"},
      {"other.example", "wss://radio.example:{port}/", false, "hostname mismatch", "(not reached)"},
      {"other.example", "wss://radio.example:{port}/", true, "pong", "radio.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.certificate + " " + c.target + (c.insecure ? " insecure" : ""));
    asio::io_context io;
    TlsServer server(io, c.certificate);
    Listener proxy(io);
    std::string request;
    bool serverDone = false, proxyDone = false;
    test::Spawn(io, serveOnce(server), serverDone);
    std::string target = c.target;
    target.replace(target.find("{port}"), 6, std::to_string(server.listener.port));
    auto url = url::Parse(target);
    ASSERT_TRUE(url);
    const bool tunnelled = !url->Hostname().starts_with("127.");
    if (tunnelled) test::Spawn(io, tunnelOnce(proxy, server.listener.port, request), proxyDone);
    DialOptions options{
        .insecureTls = c.insecure,
        .getenv = test::FakeEnvironment({{"https_proxy", "127.0.0.1:" + std::to_string(proxy.port)}})};

    auto result = test::RunUntilDone(io, [&]() -> asio::awaitable<std::string> {
      auto stream = co_await Dial(*url, options);
      if (!stream) co_return "error: " + stream.error().message;
      co_return co_await test::Exchange(**stream, "ping", 4);
    }());
    EXPECT_TRUE(test::RunUntil(io, serverDone));
    if (tunnelled) {
      EXPECT_THAT(request, ::testing::StartsWith("CONNECT " + url->Hostname() + ":"));
    }
    ASSERT_TRUE(result);
    if (c.result == "pong") {
      EXPECT_EQ(*result, "pong");
    } else {
      EXPECT_THAT(*result, ::testing::StartsWith("error: tls: "));
      EXPECT_THAT(*result, HasSubstr(c.result));
    }
    EXPECT_EQ(server.serverName, c.serverName);
  }
}

TEST(DialTls, InsideAnHttpConnectTunnel) {
  asio::io_context io;
  TlsServer server(io, "radio.example");
  Listener proxy(io);
  std::string request;
  bool serverDone = false, proxyDone = false;
  test::Spawn(io, serveOnce(server), serverDone);
  test::Spawn(io, tunnelOnce(proxy, server.listener.port, request), proxyDone);
  auto url = url::Parse("wss://radio.example:" + std::to_string(server.listener.port) + "/rig");
  ASSERT_TRUE(url);
  DialOptions options{.getenv =
                          test::FakeEnvironment({{"https_proxy", "127.0.0.1:" + std::to_string(proxy.port)},
                                                 {"HTTP_PROXY", "http://127.0.0.1:1"}})};

  auto result = test::RunUntilDone(io, [&]() -> asio::awaitable<std::string> {
    auto stream = co_await Dial(*url, options);
    if (!stream) co_return "error: " + stream.error().message;
    EXPECT_EQ((*stream)->RemoteEndpoint(), proxy.acceptor.local_endpoint());
    co_return co_await test::Exchange(**stream, "ping", 4);
  }());
  EXPECT_TRUE(test::RunUntil(io, serverDone));
  EXPECT_TRUE(test::RunUntil(io, proxyDone));
  EXPECT_EQ(result, "pong");
  std::string hostPort = "radio.example:" + std::to_string(server.listener.port);
  EXPECT_EQ(request, "CONNECT " + hostPort + " HTTP/1.1\r\nHost: " + hostPort + "\r\n\r\n");
  EXPECT_EQ(server.serverName, "radio.example");
}

}  // namespace
}  // namespace zovi::net
