#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <asio/experimental/awaitable_operators.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "net/dial.h"
#include "net_test_util.h"
#include "support/host_names.h"

namespace zovi::net {
namespace {

using namespace asio::experimental::awaitable_operators;
using test::Listener;
using testing::HasSubstr;
namespace fs = std::filesystem;

// Certificates made for this run with the openssl command: a test CA, which the process trusts
// through SSL_CERT_FILE (read when the client's TLS context is first made), leaves signed by it
// for "localhost" and for "radio.example", and a self-signed one for "localhost".
class Certificates : public testing::Environment {
 public:
  static inline fs::path dir;

  void SetUp() override {
    char pattern[] = "zovi-net-tls-XXXXXX";
    dir = fs::temp_directory_path() / pattern;
    std::string templ = dir.string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
    std::ofstream(dir / "ca.cnf")
        << "[req]\ndistinguished_name=dn\nx509_extensions=ext\nprompt=no\n"
           "[dn]\nCN=Zovi test CA\n"
           "[ext]\nbasicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n";
    const std::string newKey = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2";
    run("openssl req -x509" + newKey + " -keyout ca.key -out ca.pem -config ca.cnf");
    for (std::string name : {"localhost", "radio.example"}) {
      std::ofstream(dir / (name + ".ext")) << "subjectAltName=DNS:" << name << "\n";
      run("openssl req" + newKey + " -keyout " + name + ".key -out " + name + ".csr -subj /CN=" + name);
      run("openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out " +
          name + ".pem -extfile " + name + ".ext");
    }
    run("openssl req -x509" + newKey + " -keyout self.key -out self.pem -subj /CN=localhost" +
        " -addext subjectAltName=DNS:localhost");
    setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
  }

  void TearDown() override { fs::remove_all(dir); }

 private:
  static void run(const std::string& command) {
    std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
  }
};

[[maybe_unused]] testing::Environment* const certificates =
    testing::AddGlobalTestEnvironment(new Certificates);

// A TLS server for one connection with the named certificate: it records the name the client
// sent by SNI and answers "ping" with "pong".
struct TlsServer {
  asio::ssl::context context{asio::ssl::context::tls_server};
  Listener listener;
  std::string serverName = "(not reached)";

  TlsServer(asio::io_context& io, const std::string& certificate) : listener(io) {
    context.use_certificate_chain_file((Certificates::dir / (certificate + ".pem")).string());
    context.use_private_key_file((Certificates::dir / (certificate + ".key")).string(),
                                 asio::ssl::context::pem);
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

TEST(DialTls, VerifiesTheServer) {
  struct Case {
    std::string certificate;
    std::string target;
    bool insecure;
    std::string result;  // "pong", or a part of the error text
    std::string serverName;
  };
  const Case cases[] = {
      {"localhost", "wss://localhost:{port}/", false, "pong", "localhost"},
      {"localhost", "wss://LOCALHOST:{port}/", false, "pong", "LOCALHOST"},
      {"localhost", "wss://127.0.0.1:{port}/", false, "IP address mismatch", "(not reached)"},
      {"localhost", "wss://127.0.0.1:{port}/", true, "pong", "(none)"},
      {"self", "wss://localhost:{port}/", false, "self-signed certificate", "(not reached)"},
      {"self", "wss://localhost:{port}/", true, "pong", "localhost"},
      {"radio.example", "wss://localhost:{port}/", false, "hostname mismatch", "(not reached)"},
      {"radio.example", "wss://localhost:{port}/", true, "pong", "localhost"},
  };
  for (const auto& c : cases) {
    if (SkipForLocalhost(c.target)) continue;
    asio::io_context io;
    TlsServer server(io, c.certificate);
    bool serverDone = false;
    test::Spawn(io, serveOnce(server), serverDone);
    std::string target = c.target;
    target.replace(target.find("{port}"), 6, std::to_string(server.listener.port));
    auto url = url::Parse(target);
    ASSERT_TRUE(url);
    DialOptions options{.insecureTls = c.insecure, .getenv = test::FakeEnvironment({})};

    auto result = test::RunUntilDone(io, [&]() -> asio::awaitable<std::string> {
      auto stream = co_await Dial(*url, options);
      if (!stream) co_return "error: " + stream.error().message;
      co_return co_await test::Exchange(**stream, "ping", 4);
    }());
    EXPECT_TRUE(test::RunUntil(io, serverDone));
    ASSERT_TRUE(result);
    if (c.result == "pong") {
      EXPECT_EQ(*result, "pong") << target;
    } else {
      EXPECT_THAT(*result, testing::StartsWith("error: tls: ")) << target;
      EXPECT_THAT(*result, HasSubstr(c.result)) << target;
    }
    EXPECT_EQ(server.serverName, c.serverName) << target;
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
