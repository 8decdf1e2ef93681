// Against an independent WebSocket server (python3-websockets, run with Debian's python3):
// the upgrade, compression both ways, a fragmented 3000-byte message, pings and closes.
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "peer.h"
#include "websocket/dialer.h"

namespace zovi::websocket::testing {
namespace {

// The server process; killed and reaped when the test ends.
class PythonPeer {
 public:
  // With a certificate and its key the server speaks TLS.
  explicit PythonPeer(const std::string& cert = {}, const std::string& key = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    const std::string script = std::string(ZOVI_SOURCE_DIR) + "/tests/websocket/echo_peer.py";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (cert.empty()) {
        execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      } else {
        execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(),
              static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    const std::string first = ReadLine(20000);
    if (first.rfind("port ", 0) == 0) port_ = static_cast<unsigned short>(std::stoi(first.substr(5)));
  }
  ~PythonPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }

  unsigned short Port() const { return port_; }

  // One line of the server's output, or "" after `timeoutMs`.
  std::string ReadLine(int timeoutMs) {
    for (;;) {
      if (auto at = pending_.find('\n'); at != std::string::npos) {
        std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        return line;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return {};
      char chunk[256];
      const ssize_t n = read(out_, chunk, sizeof chunk);
      if (n <= 0) return {};
      pending_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  unsigned short port_ = 0;
  std::string pending_;
};

// Dials the server through the whole client path: URL, connection, upgrade.
asio::awaitable<Result<std::shared_ptr<Conn>>> Connect(unsigned short port, Dialer dialer,
                                                       std::string_view scheme = "ws") {
  dialer.net.getenv = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
  co_return co_await Dial(dialer, std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/rig?x=1");
}

// Sends `text` and returns the answer's payload.
asio::awaitable<std::string> Ask(Conn& conn, std::string_view text) {
  const Status sent = co_await conn.WriteMessage(kText, text);
  EXPECT_FALSE(sent) << sent->message;
  auto answer = co_await conn.ReadMessage();
  if (!answer) co_return "error: " + answer.error().message;
  co_return answer->data;
}

class PythonPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    ASSERT_NE(peer_.Port(), 0) << "the python server did not start (python3-websockets missing?)";
  }
  PythonPeer peer_;
};

TEST_F(PythonPeerTest, RelaysMessagesWithAndWithoutCompression) {
  for (bool compression : {true, false}) {
    SCOPED_TRACE(compression);
    RunAsync([&]() -> asio::awaitable<void> {
      Dialer dialer;
      dialer.subprotocols = {"zovi-1"};
      dialer.userAgent = "zovi-proxy/test";
      dialer.enableCompression = compression;
      auto conn = co_await Connect(peer_.Port(), dialer);
      CO_ASSERT_TRUE(conn);
      const std::string info = co_await Ask(**conn, "info");
      // The server may add parameters of its own (window sizes).
      const std::string extensions =
          "extensions=permessage-deflate; server_no_context_takeover; client_no_context_takeover";
      EXPECT_EQ(info.rfind(compression ? extensions : "extensions=|", 0), 0u) << info;
      EXPECT_EQ(info.substr(info.find("|protocol")), "|protocol=zovi-1|agent=zovi-proxy/test");
      std::string command;
      for (int i = 0; command.size() < 3000; ++i) command += "F" + std::to_string(i * 104729 % 99991) + ";";
      command.resize(2999);
      command += '\n';
      // The same messages twice: each is compressed on its own, in both directions.
      for (int round = 0; round < 2; ++round) {
        const std::string small = co_await Ask(**conn, "f\n");
        EXPECT_EQ(small, "f\n");
        const std::string echoed = co_await Ask(**conn, command);
        EXPECT_EQ(echoed, command);
        const std::string big = co_await Ask(**conn, "big 5000");
        EXPECT_EQ(big, std::string(5000, 'x'));
      }
      (*conn)->Close();
    });
    EXPECT_EQ(peer_.ReadLine(20000), "closed 1006");
  }
}

TEST_F(PythonPeerTest, AnswersPingsWithTheirData) {
  RunAsync([&]() -> asio::awaitable<void> {
    Dialer dialer;
    dialer.handshakeTimeout = 2s;
    auto conn = co_await Connect(peer_.Port(), dialer);
    CO_ASSERT_TRUE(conn);
    co_await Sleep(2500ms);  // the dial's time limit does not outlive the dial
    const std::string withData = co_await Ask(**conn, "ping abc");
    EXPECT_EQ(withData, "pong abc");
    const std::string empty = co_await Ask(**conn, "ping ");
    EXPECT_EQ(empty, "pong ");
    (*conn)->Close();
  });
  EXPECT_EQ(peer_.ReadLine(20000), "closed 1006");
}

TEST_F(PythonPeerTest, ServerCloseIsAnsweredWithTheSameStatus) {
  struct Case {
    std::string command;
    std::string error;
    std::string seen;
  };
  const Case cases[] = {
      {"close 1011 oops", "error: websocket: close 1011 (internal server error): oops", "closed 1011"},
      {"close 1000", "error: websocket: close 1000 (normal)", "closed 1000"},
      {"close 4000 custom", "error: websocket: close 4000: custom", "closed 4000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    RunAsync([&]() -> asio::awaitable<void> {
      Dialer dialer;
      auto conn = co_await Connect(peer_.Port(), dialer);
      CO_ASSERT_TRUE(conn);
      const std::string answer = co_await Ask(**conn, c.command);
      EXPECT_EQ(answer, c.error);
    });
    EXPECT_EQ(peer_.ReadLine(20000), c.seen);
  }
}

// A self-signed certificate made for this run, in a directory removed afterwards.
class SelfSignedCertificate {
 public:
  SelfSignedCertificate() {
    char dir[] = "/tmp/zovi-ws-tls-XXXXXX";
    if (mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + Key() + " -out " +
        Cert() + " >/dev/null 2>&1";
    ok_ = std::system(command.c_str()) == 0;
  }
  ~SelfSignedCertificate() {
    if (dir_.empty()) return;
    std::remove(Key().c_str());
    std::remove(Cert().c_str());
    rmdir(dir_.c_str());
  }
  bool Ok() const { return ok_; }
  std::string Cert() const { return dir_ + "/cert.pem"; }
  std::string Key() const { return dir_ + "/key.pem"; }

 private:
  std::string dir_;
  bool ok_ = false;
};

TEST(PythonTlsPeer, RelaysOverTlsAndTakesATruncatedStreamAsAbnormalClosure) {
  SelfSignedCertificate certificate;
  ASSERT_TRUE(certificate.Ok()) << "openssl could not make a certificate";
  PythonPeer peer(certificate.Cert(), certificate.Key());
  ASSERT_NE(peer.Port(), 0) << "the python TLS server did not start";
  RunAsync([&]() -> asio::awaitable<void> {
    Dialer dialer;
    dialer.subprotocols = {"zovi-1"};
    auto refused = co_await Connect(peer.Port(), dialer, "wss");
    EXPECT_FALSE(refused) << "a self-signed certificate was accepted";

    dialer.net.insecureTls = true;
    auto conn = co_await Connect(peer.Port(), dialer, "wss");
    CO_ASSERT_TRUE(conn);
    const std::string command(3000, 'c');
    const std::string echoed = co_await Ask(**conn, command);
    EXPECT_EQ(echoed, command);
    // The server drops the connection without TLS close: the end of the stream all the same.
    const std::string dropped = co_await Ask(**conn, "drop");
    EXPECT_EQ(dropped, "error: websocket: close 1006 (abnormal closure): unexpected EOF");
  });
}

}  // namespace
}  // namespace zovi::websocket::testing
