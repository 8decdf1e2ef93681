#include "websocket/conn.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/async.h"
#include "websocket/deflate.h"
#include "websocket/frame.h"
#include "websocket/mask.h"
#include "websocket/write_lock.h"

namespace zovi::websocket {
namespace {

using namespace asio::experimental::awaitable_operators;

// How long the answer to a server's close, and a close for a broken frame, may take.
constexpr auto kCloseAnswerTime = std::chrono::seconds(1);
// How long the default ping handler's pong may take.
constexpr auto kPongTime = std::chrono::seconds(1);
constexpr auto kNoDeadline = Clock::time_point::max();

const char kCloseSentText[] = "websocket: close sent";
const char kClosedText[] = "websocket: connection closed";

Error TimeoutError() { return Error("i/o timeout", std::make_error_code(std::errc::timed_out)); }

std::string ClosePayload(int status, std::string_view reason) {
  if (status == kCloseNoStatus) return {};
  std::string payload;
  payload += static_cast<char>(status >> 8);
  payload += static_cast<char>(status & 0xff);
  payload += reason.substr(0, kMaxControlPayload - 2);
  return payload;
}

bool IsControlOpcode(int opcode) { return opcode == kClose || opcode == kPing || opcode == kPong; }

}  // namespace

struct Conn::Impl {
  Impl(std::unique_ptr<net::Stream> s, bool compress, std::size_t readSize, std::size_t writeSize)
      : stream(std::move(s)),
        executor(stream->GetExecutor()),
        compression(compress),
        readBufferSize(std::max<std::size_t>(readSize, 1)),
        writeBufferSize(std::max<std::size_t>(writeSize, 1)),
        frameLock(executor),
        messageLock(executor),
        reader(compress),
        readTimer(executor) {}

  asio::awaitable<Status> writeFrame(bool fin, bool rsv1, int opcode, std::string_view payload,
                                     Clock::time_point deadline);
  asio::awaitable<Status> writeBytes(std::size_t size, Clock::time_point deadline);
  // Why nothing more may be written now, if anything.
  Status writable(Clock::time_point deadline) const;
  void armReadWatchdog(std::weak_ptr<Conn> owner);
  asio::awaitable<Status> fill(std::weak_ptr<Conn> owner);

  std::unique_ptr<net::Stream> stream;
  asio::any_io_executor executor;
  bool compression;
  std::size_t readBufferSize;
  std::size_t writeBufferSize;
  bool closed = false;

  // Write side. frameLock keeps each frame whole on the wire; messageLock keeps the frames of
  // one data message together (control frames may still go between them).
  WriteLock frameLock;
  WriteLock messageLock;
  Clock::time_point writeDeadline = kNoDeadline;
  std::optional<Error> writeError;  // sticky: a close went out, or a write failed half-way
  MaskKeySource masks;
  Deflater deflater;
  std::string compressed;
  std::vector<std::uint8_t> frame;

  // Read side: one reader at a time. The read deadline is kept by a watchdog timer that is
  // armed when a read has to wait and stays armed across reads; when it fires with a read
  // waiting past the deadline, it cancels that read.
  FrameReader reader;
  asio::steady_timer readTimer;
  Clock::time_point readDeadline = kNoDeadline;
  Clock::time_point watchdogAt = kNoDeadline;  // when the armed watchdog fires; max: not armed
  std::uint64_t watchdogArms = 0;              // tells a stale wake-up from the current one
  asio::cancellation_signal readCancel;
  bool readWaiting = false;
  bool readTimedOut = false;
  std::optional<Error> readError;
  PingHandler pingHandler;
};

Conn::Conn(std::unique_ptr<net::Stream> stream, bool compression, std::size_t readBufferSize,
           std::size_t writeBufferSize, std::string_view leftover)
    : impl_(std::make_unique<Impl>(std::move(stream), compression, readBufferSize, writeBufferSize)) {
  impl_->reader.Append(leftover);
}

Conn::~Conn() { impl_->stream->Close(); }

Status Conn::Impl::writable(Clock::time_point deadline) const {
  if (closed) return Error(kClosedText, asio::error::operation_aborted);
  if (writeError) return writeError;
  if (Clock::now() >= deadline) return TimeoutError();
  return std::nullopt;
}

// Called with frameLock held.
asio::awaitable<Status> Conn::Impl::writeFrame(bool fin, bool rsv1, int opcode, std::string_view payload,
                                               Clock::time_point deadline) {
  if (auto status = writable(deadline)) co_return status;

  if (frame.size() < payload.size() + kMaxFrameHeader) frame.resize(payload.size() + kMaxFrameHeader);
  const std::size_t size = EncodeFrame(frame.data(), fin, rsv1, opcode, payload, masks.Next());
  co_return co_await writeBytes(size, deadline);
}

// Writes the first `size` bytes of `frame`, called with frameLock held. What the socket takes
// at once costs neither a wait nor a timer; the rest is written under the deadline.
asio::awaitable<Status> Conn::Impl::writeBytes(std::size_t size, Clock::time_point deadline) {
  std::error_code ec;
  const std::size_t done = stream->TryWrite(asio::buffer(frame.data(), size), ec);
  if (ec && ec != asio::error::would_block) {
    writeError = closed ? Error(kClosedText, ec) : Error(ec.message(), ec);
    co_return writeError;
  }
  if (done == size) co_return std::nullopt;
  const auto bytes = asio::buffer(frame.data() + done, size - done);

  if (deadline == kNoDeadline) {
    auto [written, count] = co_await stream->Write(bytes);
    ec = written;
  } else {
    asio::steady_timer timer(executor, deadline);
    auto result = co_await (stream->Write(bytes) || timer.async_wait(kUseTuple));
    if (result.index() == 1) {
      // Part of the frame may be on the wire: nothing more can follow it.
      writeError = TimeoutError();
      co_return writeError;
    }
    ec = std::get<0>(std::get<0>(result));
  }
  if (ec) {
    writeError = closed ? Error(kClosedText, ec) : Error(ec.message(), ec);
    co_return writeError;
  }
  co_return std::nullopt;
}

void Conn::SetWriteDeadline(Clock::time_point deadline) { impl_->writeDeadline = deadline; }

asio::awaitable<Status> Conn::WriteMessage(int messageType, std::string_view data) {
  auto self = shared_from_this();
  Impl& d = *impl_;
  if (messageType != kText && messageType != kBinary) co_return Error("websocket: bad write message type");
  if (d.writeError) co_return d.writeError;

  const bool messageLocked = co_await d.messageLock.Acquire(kNoDeadline);
  if (!messageLocked) co_return Error(kClosedText, asio::error::operation_aborted);
  WriteLock::Guard messageGuard(d.messageLock);
  std::string_view payload = data;
  if (d.compression) {
    if (auto error = d.deflater.Compress(data, d.compressed)) co_return error;
    payload = d.compressed;
  }

  // The frames are encoded one after another and written together. Between two frames the
  // writer lets other work run; if a control frame (a pong, a close) is waiting for the lock by
  // then, the frames so far go out and the control frame goes next.
  const bool locked = co_await d.frameLock.Acquire(kNoDeadline);
  if (!locked) co_return Error(kClosedText, asio::error::operation_aborted);
  std::optional<WriteLock::Guard> frameGuard;
  frameGuard.emplace(d.frameLock);
  std::size_t offset = 0;
  std::size_t pending = 0;  // encoded bytes not yet written
  bool first = true;
  for (;;) {
    if (auto status = d.writable(d.writeDeadline)) co_return status;
    const std::size_t size = std::min(d.writeBufferSize, payload.size() - offset);
    const bool fin = offset + size == payload.size();
    if (d.frame.size() < pending + size + kMaxFrameHeader) d.frame.resize(pending + size + kMaxFrameHeader);
    pending += EncodeFrame(d.frame.data() + pending, fin, first && d.compression,
                           first ? messageType : kContinuation, payload.substr(offset, size), d.masks.Next());
    offset += size;
    first = false;
    if (fin) break;
    co_await asio::post(d.executor, asio::use_awaitable);
    if (d.frameLock.HasWaiters()) {
      if (auto status = d.writable(d.writeDeadline)) co_return status;
      if (auto status = co_await d.writeBytes(pending, d.writeDeadline)) co_return status;
      pending = 0;
      frameGuard.reset();  // the lock passes to the waiting control frame
      if (!co_await d.frameLock.Acquire(kNoDeadline))
        co_return Error(kClosedText, asio::error::operation_aborted);
      frameGuard.emplace(d.frameLock);
    }
  }
  co_return co_await d.writeBytes(pending, d.writeDeadline);
}

asio::awaitable<Status> Conn::WriteControl(int opcode, std::string_view data, Clock::time_point deadline) {
  auto self = shared_from_this();
  Impl& d = *impl_;
  if (!IsControlOpcode(opcode)) co_return Error("websocket: bad write message type");
  if (data.size() > kMaxControlPayload) co_return Error("websocket: invalid control frame");
  if (d.writeError) co_return d.writeError;

  const bool locked = co_await d.frameLock.Acquire(deadline);
  if (!locked) {
    co_return Error("websocket: write timeout", std::make_error_code(std::errc::timed_out));
  }
  WriteLock::Guard guard(d.frameLock);
  auto status = co_await d.writeFrame(true, false, opcode, data, deadline);
  if (opcode == kClose && !status) d.writeError = Error(kCloseSentText);
  co_return status;
}

void Conn::SetReadDeadline(Clock::time_point deadline) {
  Impl& d = *impl_;
  d.readDeadline = deadline;
  // A later deadline is taken up when the armed watchdog fires; an earlier one needs an
  // earlier watchdog.
  if (d.readWaiting && deadline < d.watchdogAt) d.armReadWatchdog(weak_from_this());
}

void Conn::SetReadLimit(std::int64_t limit) { impl_->reader.SetReadLimit(limit); }

void Conn::SetPingHandler(PingHandler handler) { impl_->pingHandler = std::move(handler); }

// (Re)arms the watchdog for the read deadline. The wake-up holds the connection weakly: it
// may come after the connection is gone, or after a newer arming, and then does nothing.
void Conn::Impl::armReadWatchdog(std::weak_ptr<Conn> owner) {
  if (readDeadline == kNoDeadline) return;
  watchdogAt = readDeadline;
  const std::uint64_t arm = ++watchdogArms;
  readTimer.expires_at(readDeadline);
  readTimer.async_wait([owner = std::move(owner), arm](std::error_code) {
    auto conn = owner.lock();
    if (!conn) return;
    Impl& d = *conn->impl_;
    if (arm != d.watchdogArms) return;
    d.watchdogAt = kNoDeadline;
    if (!d.readWaiting) return;  // armed again by the next read that waits
    if (Clock::now() < d.readDeadline) {
      d.armReadWatchdog(owner);  // the deadline moved on meanwhile
      return;
    }
    d.readTimedOut = true;
    d.readCancel.emit(asio::cancellation_type::all);
  });
}

asio::awaitable<Status> Conn::Impl::fill(std::weak_ptr<Conn> owner) {
  if (closed) co_return Error(kClosedText, asio::error::operation_aborted);
  if (Clock::now() >= readDeadline) co_return TimeoutError();
  // Bytes of a frame payload larger than the buffer are read in one go, as a buffered reader
  // hands a large read straight to the socket.
  const std::size_t size = std::max(readBufferSize, reader.Wanted());
  std::uint8_t* room = reader.Prepare(size);
  if (watchdogAt > readDeadline) armReadWatchdog(owner);
  readWaiting = true;
  readTimedOut = false;
  std::error_code ec;
  std::size_t got = 0;
  if (stream->IsPlain()) {
    // Straight to the socket: no coroutine frame of the stream's for each read.
    std::tie(ec, got) = co_await stream->Socket().async_read_some(
        asio::buffer(room, size), asio::bind_cancellation_slot(readCancel.slot(), kUseTuple));
  } else {
    std::tie(ec, got) = co_await stream->ReadSome(asio::buffer(room, size), readCancel.slot());
  }
  readWaiting = false;
  if (readTimedOut && ec == asio::error::operation_aborted && !closed) co_return TimeoutError();
  if (ec) {
    if (closed) co_return Error(kClosedText, ec);
    if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      co_return CloseError(kCloseAbnormal, "unexpected EOF");
    }
    co_return Error(ec.message(), ec);
  }
  reader.Commit(got);
  co_return std::nullopt;
}

asio::awaitable<Result<Message>> Conn::ReadMessage() {
  auto self = shared_from_this();
  Impl& d = *impl_;
  if (d.readError) co_return *d.readError;
  for (;;) {
    ReadEvent event = d.reader.Next();
    switch (event.kind) {
      case ReadEvent::kNeedMore: {
        Status error = co_await d.fill(weak_from_this());
        if (error) {
          d.readError = *error;
          co_return *error;
        }
        break;
      }
      case ReadEvent::kMessage:
        co_return Message{event.type, std::move(event.data)};
      case ReadEvent::kPing:
        if (d.pingHandler) {
          co_await d.pingHandler(std::move(event.data));
        } else {
          co_await WriteControl(kPong, event.data, Clock::now() + kPongTime);
        }
        break;
      case ReadEvent::kPong:
        break;
      case ReadEvent::kClose:
        co_await WriteControl(kClose, ClosePayload(event.status, {}), Clock::now() + kCloseAnswerTime);
        d.readError = CloseError(event.status, event.data);
        co_return *d.readError;
      case ReadEvent::kFail:
        co_await WriteControl(kClose, ClosePayload(event.status, event.reason),
                              Clock::now() + kCloseAnswerTime);
        d.readError = event.error;
        co_return event.error;
    }
  }
}

Status Conn::Close() {
  Impl& d = *impl_;
  if (d.closed) return std::nullopt;
  d.closed = true;
  if (auto ec = d.stream->Close()) return Error(ec.message(), ec);
  return std::nullopt;
}

net::Tcp::endpoint Conn::RemoteAddr() const { return impl_->stream->RemoteEndpoint(); }

}  // namespace zovi::websocket
