#include "logging/outputs.h"

namespace zovi::logging {

std::optional<std::string> ErrorOutput::Write(std::string_view bytes) {
  std::lock_guard lock(mu);
  std::optional<std::string> first;
  for (const auto& entry : entries) {
    auto err = entry->Write(bytes);
    if (err && !first) first = std::move(err);
  }
  return first;
}

std::optional<std::string> ErrorOutput::Sync() {
  std::lock_guard lock(mu);
  std::optional<std::string> first;
  for (const auto& entry : entries) {
    auto err = entry->Sync();
    if (err && !first) first = std::move(err);
  }
  return first;
}

std::optional<std::string> TwoWaySink::Write(std::string_view bytes) {
  auto firstErr = first->Write(bytes);
  auto secondErr = second->Write(bytes);
  if (firstErr && secondErr) return *firstErr + "; " + *secondErr;
  return firstErr ? firstErr : secondErr;
}

}  // namespace zovi::logging
