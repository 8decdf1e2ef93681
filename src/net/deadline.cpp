#include "net/deadline.h"

namespace zovi::net {

struct Deadline::State {
  explicit State(const asio::any_io_executor& executor) : timer(executor) {}

  asio::steady_timer timer;
  Clock::time_point at = kNone;
  Clock::time_point armedAt = kNone;  // when the pending wake-up comes; kNone: none pending
  asio::cancellation_signal cancel;
  bool waiting = false;
  bool timedOut = false;
};

Deadline::Deadline(const asio::any_io_executor& executor) : state(std::make_shared<State>(executor)) {}

Deadline::~Deadline() {
  state->waiting = false;
  state->timer.cancel();  // the wake-up, if pending, lets go of the state
}

void Deadline::arm(const std::shared_ptr<State>& state) {
  state->armedAt = state->at;
  state->timer.expires_at(state->at);  // a wake-up still pending ends with operation_aborted
  state->timer.async_wait([state](std::error_code ec) {
    if (ec) return;  // re-armed or cancelled: a newer wake-up is in charge
    state->armedAt = kNone;
    if (!state->waiting) return;  // the next wait arms again
    if (Clock::now() < state->at) {
      arm(state);  // the deadline moved on meanwhile
      return;
    }
    state->timedOut = true;
    state->cancel.emit(asio::cancellation_type::all);
  });
}

void Deadline::Set(Clock::time_point at) {
  state->at = at;
  if (state->waiting && at < state->armedAt) arm(state);
}

Deadline::Clock::time_point Deadline::At() const { return state->at; }

asio::cancellation_slot Deadline::Begin() {
  State& s = *state;
  s.waiting = true;
  s.timedOut = false;
  if (s.at != kNone && s.at < s.armedAt) arm(state);
  return s.cancel.slot();
}

std::error_code Deadline::End(std::error_code ec) {
  State& s = *state;
  s.waiting = false;
  if (s.timedOut && ec == asio::error::operation_aborted) return std::make_error_code(std::errc::timed_out);
  return ec;
}

}  // namespace zovi::net
