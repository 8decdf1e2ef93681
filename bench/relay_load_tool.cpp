// Relay load: drives N TCP clients x M commands (one outstanding command per client) through
// a relay to a local echo server, checks every echoed byte and prints round-trip percentiles,
// commands per second, and the relay process's CPU time and peak memory (from /proc).
//
// Three paths are measured in the same run, so their ratios are comparable:
//   relay  - the program under test (or the in-process harness) in front of a WebSocket echo
//   socat  - socat forking per connection in front of a TCP echo (the floor of a userland relay)
//   direct - the TCP echo itself (the machine's limit)
// Both echo servers are native and run in this process on their own thread.
//
//   relay_load_tool --relay BUILD/zovi-proxy [--quick] [--only NAME,...]
//
// Scenarios (all by default): one (1 client), fifty (50 clients), info (1 client, info level),
// big (4 KiB commands), memory (200 connected clients, on a fresh relay), storm, repeat
// (memory across repeated runs). The relays' pids go to standard error at start, for a
// profiler to attach to; --hold SECONDS keeps the memory scenario's clients connected that
// much longer, for a look at /proc/PID/smaps.
//
// Every loop is bounded; every process started here is stopped by its pid.
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <asio.hpp>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/async.h"

extern char** environ;

namespace {

using Tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using zovi::kUseTuple;
using namespace std::chrono_literals;

// ---- echo servers --------------------------------------------------------------------------

std::string acceptKey(const std::string& key) {
  std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  unsigned char out[64];
  int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
  return std::string(reinterpret_cast<char*>(out), n);
}

asio::awaitable<void> tcpEcho(Tcp::socket socket) {
  socket.set_option(Tcp::no_delay(true));
  char buf[16384];
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(buf), kUseTuple);
    if (ec) co_return;
    auto [wec, w] = co_await asio::async_write(socket, asio::buffer(buf, n), kUseTuple);
    if (wec) co_return;
  }
}

// Echoes each text message back as one unmasked frame. No compression is agreed.
asio::awaitable<void> wsEcho(Tcp::socket socket) {
  socket.set_option(Tcp::no_delay(true));
  std::string in;
  auto [ec, n] = co_await asio::async_read_until(socket, asio::dynamic_buffer(in), "\r\n\r\n", kUseTuple);
  if (ec) co_return;
  std::string request = in.substr(0, n);
  in.erase(0, n);
  auto at = request.find("Sec-WebSocket-Key: ");
  if (at == std::string::npos) co_return;
  std::string key = request.substr(at + 19, request.find("\r\n", at) - at - 19);
  std::string answer =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      acceptKey(key) + "\r\nSec-WebSocket-Protocol: zovi-1\r\n\r\n";
  if (std::get<0>(co_await asio::async_write(socket, asio::buffer(answer), kUseTuple))) co_return;

  std::string message, out;
  char chunk[16384];
  std::size_t pos = 0;
  for (;;) {
    // Parse every complete frame in `in`.
    for (;;) {
      if (in.size() - pos < 2) break;
      auto b0 = static_cast<unsigned char>(in[pos]);
      auto b1 = static_cast<unsigned char>(in[pos + 1]);
      std::uint64_t len = b1 & 0x7F;
      std::size_t head = 2;
      if (len == 126) {
        if (in.size() - pos < 4) break;
        len = (static_cast<unsigned char>(in[pos + 2]) << 8) | static_cast<unsigned char>(in[pos + 3]);
        head = 4;
      } else if (len == 127) {
        if (in.size() - pos < 10) break;
        len = 0;
        for (int i = 0; i < 8; ++i) len = (len << 8) | static_cast<unsigned char>(in[pos + 2 + i]);
        head = 10;
      }
      bool masked = b1 & 0x80;
      std::size_t maskAt = pos + head;
      if (masked) head += 4;
      if (in.size() - pos < head + len) break;
      int opcode = b0 & 0x0F;
      const char* p = in.data() + pos + head;
      if (opcode == 8) co_return;
      if (opcode == 0 || opcode == 1) {
        std::size_t base = message.size();
        message.append(p, len);
        if (masked) {
          for (std::size_t i = 0; i < len; ++i) message[base + i] ^= in[maskAt + i % 4];
        }
        if (b0 & 0x80) {
          out.push_back(static_cast<char>(0x81));
          if (message.size() < 126) {
            out.push_back(static_cast<char>(message.size()));
          } else {
            out.push_back(126);
            out.push_back(static_cast<char>(message.size() >> 8));
            out.push_back(static_cast<char>(message.size() & 0xFF));
          }
          out += message;
          message.clear();
        }
      }
      pos += head + len;
    }
    if (!out.empty()) {
      if (std::get<0>(co_await asio::async_write(socket, asio::buffer(out), kUseTuple))) co_return;
      out.clear();
    }
    in.erase(0, pos);
    pos = 0;
    auto [rec, got] = co_await socket.async_read_some(asio::buffer(chunk), kUseTuple);
    if (rec) co_return;
    in.append(chunk, got);
  }
}

template <typename Session>
asio::awaitable<void> serve(Tcp::acceptor& acceptor, Session session) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), session(std::move(socket)), asio::detached);
  }
}

// ---- processes and /proc -------------------------------------------------------------------

pid_t spawn(std::vector<std::string> argv, bool quiet) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(10ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// CPU seconds of a process: own time plus that of its reaped children.
double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  // after ')': state(0) ... utime(11) stime(12) cutime(13) cstime(14)
  double ticks = std::stod(f[11]) + std::stod(f[12]) + std::stod(f[13]) + std::stod(f[14]);
  return ticks / sysconf(_SC_CLK_TCK);
}

// A "VmRSS"/"VmHWM" figure in KiB (or, from smaps_rollup, "Pss").
long statusKiB(pid_t pid, const std::string& key, const char* file = "status") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

// Resident memory of a process and its live children (socat forks one per connection).
long treeRssKiB(pid_t pid) {
  long total = statusKiB(pid, "VmRSS");
  DIR* dir = opendir("/proc");
  if (!dir) return total;
  while (auto* entry = readdir(dir)) {
    pid_t child = atoi(entry->d_name);
    if (child <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == pid) total += statusKiB(child, "VmRSS");
  }
  closedir(dir);
  return total;
}

// ---- load ----------------------------------------------------------------------------------

struct Target {
  std::string name;
  std::uint16_t port;
  pid_t pid;  // measured process; 0 for the in-process echo
};

struct Figures {
  std::size_t commands = 0;
  std::size_t errors = 0;
  double seconds = 0;
  double p50us = 0, p99us = 0, meanUs = 0;
  double cpu = 0;  // seconds of the measured process
};

asio::awaitable<void> client(Tcp::endpoint endpoint, std::size_t commands, std::size_t size,
                             std::vector<double>& rtts, std::size_t& errors, Tcp::socket* keep) {
  auto executor = co_await asio::this_coro::executor;
  Tcp::socket socket(executor);
  auto [cec] = co_await socket.async_connect(endpoint, kUseTuple);
  if (cec) {
    ++errors;
    co_return;
  }
  socket.set_option(Tcp::no_delay(true));
  std::string command(size - 1, 'a');
  command += '\n';
  std::string answer(size, '\0');
  for (std::size_t i = 0; i < commands; ++i) {
    command[i % (size - 1)] = static_cast<char>('a' + i % 26);
    auto start = Clock::now();
    auto [wec, w] = co_await asio::async_write(socket, asio::buffer(command), kUseTuple);
    if (wec) {
      ++errors;
      co_return;
    }
    auto [rec, r] = co_await asio::async_read(socket, asio::buffer(answer), kUseTuple);
    if (rec || answer != command) {
      ++errors;
      co_return;
    }
    rtts.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    command[i % (size - 1)] = 'a';
  }
  if (keep) *keep = std::move(socket);
}

Figures runLoad(const Target& target, std::size_t clients, std::size_t commands, std::size_t size) {
  asio::io_context context;
  Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), target.port);
  std::vector<std::vector<double>> rtts(clients);
  std::size_t errors = 0;
  double cpuBefore = target.pid ? cpuSeconds(target.pid) : 0;
  auto start = Clock::now();
  for (std::size_t c = 0; c < clients; ++c) {
    rtts[c].reserve(commands);
    asio::co_spawn(context, client(endpoint, commands, size, rtts[c], errors, nullptr), asio::detached);
  }
  context.run_for(300s);
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(100ms);  // let socat's children exit and be reaped
  f.cpu = target.pid ? cpuSeconds(target.pid) - cpuBefore : 0;
  std::vector<double> all;
  for (auto& r : rtts) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  f.commands = all.size();
  f.errors = errors + (clients * commands - all.size() > 0 && errors == 0 ? 1 : 0);
  if (!all.empty()) {
    f.p50us = all[all.size() / 2];
    f.p99us = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    double sum = 0;
    for (double v : all) sum += v;
    f.meanUs = sum / all.size();
  }
  return f;
}

struct MemoryFigures {
  long rss = 0;   // VmRSS of the process and its live children
  long anon = 0;  // RssAnon, RssFile of the process itself
  long file = 0;
  long peak = 0;  // VmHWM of the process itself
  long pss = 0;   // proportional set size: shared library pages divided among their users
};

// Clients connected at once, one command each, then the memory of the relay process.
MemoryFigures connectedMemory(const Target& target, std::size_t clients, std::size_t& errors,
                              int holdSeconds) {
  asio::io_context context;
  Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), target.port);
  std::vector<std::vector<double>> rtts(clients);
  std::vector<Tcp::socket> sockets;
  for (std::size_t c = 0; c < clients; ++c) sockets.emplace_back(context);
  errors = 0;
  for (std::size_t c = 0; c < clients; ++c) {
    asio::co_spawn(context, client(endpoint, 1, 16, rtts[c], errors, &sockets[c]), asio::detached);
  }
  context.run_for(60s);
  std::this_thread::sleep_for(200ms);
  MemoryFigures m;
  if (target.pid) {
    m.rss = treeRssKiB(target.pid);
    m.anon = statusKiB(target.pid, "RssAnon");
    m.file = statusKiB(target.pid, "RssFile");
    m.peak = statusKiB(target.pid, "VmHWM");
    m.pss = statusKiB(target.pid, "Pss", "smaps_rollup");
  }
  std::this_thread::sleep_for(std::chrono::seconds(std::clamp(holdSeconds, 0, 600)));
  for (auto& s : sockets) s.close();
  return m;
}

// Connections opened, used once and closed, `parallel` at a time.
Figures storm(const Target& target, std::size_t connections, std::size_t parallel) {
  asio::io_context context;
  Tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), target.port);
  std::vector<double> rtts;
  std::size_t errors = 0;
  std::size_t next = 0;
  double cpuBefore = target.pid ? cpuSeconds(target.pid) : 0;
  auto start = Clock::now();
  auto worker = [&]() -> asio::awaitable<void> {
    while (next < connections) {
      ++next;
      co_await client(endpoint, 1, 16, rtts, errors, nullptr);
    }
  };
  for (std::size_t i = 0; i < parallel; ++i) asio::co_spawn(context, worker(), asio::detached);
  context.run_for(120s);
  Figures f;
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::this_thread::sleep_for(200ms);
  f.cpu = target.pid ? cpuSeconds(target.pid) - cpuBefore : 0;
  f.commands = rtts.size();
  f.errors = errors + (connections - rtts.size());
  return f;
}

bool waitForPort(std::uint16_t port) {
  asio::io_context context;
  for (int i = 0; i < 300; ++i) {
    Tcp::socket socket(context);
    std::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

std::uint16_t freePort() {
  asio::io_context context;
  Tcp::acceptor probe(context, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return probe.local_endpoint().port();
}

void printRow(const std::string& scenario, const Target& t, const Figures& f) {
  double perSecond = f.seconds > 0 ? f.commands / f.seconds : 0;
  double cpuPer10k = f.commands ? f.cpu * 10000.0 / f.commands : 0;
  std::printf("%-26s %-12s %8zu %6zu %9.1f %9.1f %9.1f %11.0f %12.3f\n", scenario.c_str(), t.name.c_str(),
              f.commands, f.errors, f.p50us, f.p99us, f.meanUs, perSecond, cpuPer10k);
}

}  // namespace

int main(int argc, char** argv) {
  std::string relayBin;
  bool quick = false;
  std::string only;
  int holdSeconds = 0;  // the memory scenario keeps its clients connected this long after measuring
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--relay" && i + 1 < argc) relayBin = argv[++i];
    if (a == "--quick") quick = true;
    if (a == "--hold" && i + 1 < argc) holdSeconds = std::atoi(argv[++i]);
    if (a == "--only" && i + 1 < argc) only = "," + std::string(argv[++i]) + ",";
  }
  auto wanted = [&](const char* name) {
    return only.empty() || only.find("," + std::string(name) + ",") != std::string::npos;
  };
  if (relayBin.empty()) {
    std::fprintf(stderr,
                 "usage: relay_load_tool --relay PATH [--quick] [--hold SECONDS] [--only "
                 "one,fifty,info,big,memory,storm,repeat]\n");
    return 2;
  }
  signal(SIGPIPE, SIG_IGN);

  // Echo servers on a thread of their own.
  asio::io_context echoContext;
  Tcp::acceptor wsAcceptor(echoContext, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  Tcp::acceptor tcpAcceptor(echoContext, Tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  wsAcceptor.listen(asio::socket_base::max_listen_connections);
  tcpAcceptor.listen(asio::socket_base::max_listen_connections);
  asio::co_spawn(echoContext, serve(wsAcceptor, wsEcho), asio::detached);
  asio::co_spawn(echoContext, serve(tcpAcceptor, tcpEcho), asio::detached);
  std::thread echoThread([&] { echoContext.run(); });
  std::uint16_t wsPort = wsAcceptor.local_endpoint().port();
  std::uint16_t echoPort = tcpAcceptor.local_endpoint().port();

  std::string targetUrl = "ws://127.0.0.1:" + std::to_string(wsPort) + "/";
  auto startRelay = [&](const std::string& level) {
    std::uint16_t port = freePort();
    pid_t pid = spawn({relayBin, "--target-url", targetUrl, "--port", std::to_string(port), "--no-log-files",
                       "--log-level", level},
                      true);
    if (pid <= 0 || !waitForPort(port)) {
      std::fprintf(stderr, "relay did not start\n");
      std::exit(1);
    }
    return Target{"relay", port, pid};
  };
  Target relay = startRelay("error");
  Target relayInfo = startRelay("info");
  relayInfo.name = "relay(info)";
  std::fprintf(stderr, "relay pid %d, relay(info) pid %d\n", relay.pid, relayInfo.pid);
  std::uint16_t socatPort = freePort();
  pid_t socatPid =
      spawn({"socat", "TCP-LISTEN:" + std::to_string(socatPort) + ",bind=127.0.0.1,fork,reuseaddr,nodelay",
             "TCP:127.0.0.1:" + std::to_string(echoPort) + ",nodelay"},
            true);
  if (socatPid <= 0 || !waitForPort(socatPort)) {
    std::fprintf(stderr, "socat did not start\n");
    return 1;
  }
  Target socat{"socat", socatPort, socatPid};
  Target direct{"direct", echoPort, 0};

  std::size_t scale = quick ? 10 : 1;
  std::printf("%-26s %-12s %8s %6s %9s %9s %9s %11s %12s\n", "scenario", "path", "commands", "errors",
              "p50(us)", "p99(us)", "mean(us)", "commands/s", "cpu-s/10k");
  struct Row {
    Figures relay, socat;
  };
  auto compare = [&](const std::string& name, std::size_t clients, std::size_t commands, std::size_t size) {
    Figures r = runLoad(relay, clients, commands / scale, size);
    printRow(name, relay, r);
    Figures s = runLoad(socat, clients, commands / scale, size);
    printRow(name, socat, s);
    Figures d = runLoad(direct, clients, commands / scale, size);
    printRow(name, direct, d);
    std::printf("%-26s ratios to socat: p50 %.2fx, mean %.2fx, cpu/10k %.2fx, commands/s %.2fx\n",
                name.c_str(), s.p50us > 0 ? r.p50us / s.p50us : 0, s.meanUs > 0 ? r.meanUs / s.meanUs : 0,
                s.cpu > 0 && r.commands ? (r.cpu / r.commands) / (s.cpu / s.commands) : 0,
                s.seconds > 0 && r.seconds > 0 ? (r.commands / r.seconds) / (s.commands / s.seconds) : 0);
    return Row{r, s};
  };

  if (wanted("one")) compare("1x20000 16B", 1, 20000, 16);
  if (wanted("info")) {
    Figures info = runLoad(relayInfo, 1, 20000 / scale, 16);
    printRow("1x20000 16B", relayInfo, info);
  }
  if (wanted("fifty")) compare("50x2000 16B", 50, 2000, 16);
  if (wanted("big")) compare("4x2000 4KiB", 4, 2000, 4096);

  if (wanted("memory")) {
    // A relay of its own, so that its peak is that of this scenario alone.
    Target fresh = startRelay("error");
    long idleRss = statusKiB(fresh.pid, "VmRSS");
    std::fprintf(stderr, "memory scenario relay pid %d\n", fresh.pid);
    std::size_t memErrors = 0;
    MemoryFigures m = connectedMemory(fresh, 200, memErrors, holdSeconds);
    std::size_t socatErrors = 0;
    MemoryFigures s = connectedMemory(socat, 200, socatErrors, 0);
    std::printf(
        "200 connected clients: relay RSS idle %ld KiB, connected %ld KiB (anon %ld, file %ld, PSS %ld), "
        "peak (VmHWM) %ld KiB, %.1f KiB per client, errors %zu; socat tree RSS %ld KiB (errors %zu)\n",
        idleRss, m.rss, m.anon, m.file, m.pss, m.peak, (m.rss - idleRss) / 200.0, memErrors, s.rss,
        socatErrors);
    stop(fresh.pid);
  }

  if (wanted("storm")) {
    Figures rs = storm(relay, 2000 / scale, 8);
    Figures ss = storm(socat, 2000 / scale, 8);
    std::printf(
        "storm %zu connections: relay %.0f conn/s (errors %zu, cpu %.2fs); socat %.0f conn/s (errors %zu, "
        "cpu %.2fs)\n",
        2000 / scale, rs.commands / rs.seconds, rs.errors, rs.cpu, ss.commands / ss.seconds, ss.errors,
        ss.cpu);
  }

  if (wanted("repeat")) {
    std::printf("memory across repeated runs (relay RSS KiB):");
    for (int round = 0; round < 3; ++round) {
      (void)runLoad(relay, 50, 2000 / scale, 16);
      (void)storm(relay, 500 / scale, 8);
      std::this_thread::sleep_for(200ms);
      std::printf(" %ld", statusKiB(relay.pid, "VmRSS"));
    }
    std::printf("; peak %ld KiB\n", statusKiB(relay.pid, "VmHWM"));
  }

  stop(relay.pid);
  stop(relayInfo.pid);
  stop(socatPid);
  echoContext.stop();
  echoThread.join();
  return 0;
}
