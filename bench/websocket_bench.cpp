// Costs on the WebSocket data path: masking, encoding a message into masked frames (as
// Conn::WriteMessage does, with and without deflate), and reading a server message back out
// of its bytes (as Conn::ReadMessage does, with and without inflate).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "websocket/deflate.h"
#include "websocket/frame.h"
#include "websocket/mask.h"
#include "websocket/protocol.h"

namespace {

using namespace zovi::websocket;

constexpr std::size_t kWriteBufferSize = 1024;

std::string Command(std::size_t size) {
  // Rig-control-like text: compressible, but not trivially.
  std::string s;
  for (int i = 0; s.size() < size; ++i) {
    s += 'F';
    s += std::to_string(14074000 + i * 37);
    s += ";\n";
  }
  s.resize(size);
  return s;
}

// A server frame: unmasked.
std::string ServerFrame(int opcode, std::string_view payload, bool rsv1) {
  std::string f;
  f += static_cast<char>(0x80 | (rsv1 ? 0x40 : 0) | opcode);
  if (payload.size() < 126) {
    f += static_cast<char>(payload.size());
  } else {
    f += static_cast<char>(126);
    f += static_cast<char>(payload.size() >> 8);
    f += static_cast<char>(payload.size() & 0xff);
  }
  f += payload;
  return f;
}

void BM_Mask(benchmark::State& state) {
  std::vector<std::uint8_t> data(static_cast<std::size_t>(state.range(0)), 0x5a);
  const MaskKey key{0x12, 0x34, 0x56, 0x78};
  for (auto _ : state) {
    MaskCopy(data.data(), data.data(), data.size(), key);
    benchmark::DoNotOptimize(data.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Mask)->Arg(16)->Arg(1024)->Arg(64 << 10);

void BM_MaskKey(benchmark::State& state) {
  MaskKeySource keys;
  for (auto _ : state) benchmark::DoNotOptimize(keys.Next());
}
BENCHMARK(BM_MaskKey);

// Compress (optionally), cut into frames of at most 1024 bytes, mask each with a fresh key.
void BM_EncodeMessage(benchmark::State& state) {
  const std::string message = Command(static_cast<std::size_t>(state.range(0)));
  const bool deflate = state.range(1) != 0;
  MaskKeySource keys;
  Deflater deflater;
  std::string compressed;
  std::vector<std::uint8_t> frame(kWriteBufferSize + kMaxFrameHeader);
  std::size_t wire = 0;
  for (auto _ : state) {
    std::string_view payload = message;
    if (deflate) {
      deflater.Compress(message, compressed);
      payload = compressed;
    }
    std::size_t offset = 0;
    bool first = true;
    do {
      const std::size_t size = std::min(kWriteBufferSize, payload.size() - offset);
      wire = EncodeFrame(frame.data(), offset + size == payload.size(), first && deflate,
                         first ? kText : kContinuation, payload.substr(offset, size), keys.Next());
      benchmark::DoNotOptimize(frame.data());
      offset += size;
      first = false;
    } while (offset < payload.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  state.counters["lastFrameBytes"] = static_cast<double>(wire);
}
BENCHMARK(BM_EncodeMessage)
    ->ArgNames({"size", "deflate"})
    ->Args({16, 0})
    ->Args({4096, 0})
    ->Args({16, 1})
    ->Args({4096, 1});

// The reader gets a server message's bytes and hands back the (inflated) payload.
void BM_ReadMessage(benchmark::State& state) {
  const std::string message = Command(static_cast<std::size_t>(state.range(0)));
  const bool deflate = state.range(1) != 0;
  std::string payload = message;
  if (deflate) {
    Deflater deflater;
    deflater.Compress(message, payload);
  }
  const std::string bytes = ServerFrame(kText, payload, deflate);
  FrameReader reader(deflate);
  reader.SetReadLimit(8192);
  for (auto _ : state) {
    reader.Append(bytes);
    ReadEvent event = reader.Next();
    if (event.kind != ReadEvent::kMessage || event.data.size() != message.size()) {
      state.SkipWithError("message not read back");
      break;
    }
    benchmark::DoNotOptimize(event.data.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadMessage)
    ->ArgNames({"size", "deflate"})
    ->Args({16, 0})
    ->Args({4096, 0})
    ->Args({16, 1})
    ->Args({4096, 1});

}  // namespace
