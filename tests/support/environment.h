// Restores the working folder and HOME when a test that changed them ends.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace zovi::testing {

class EnvironmentGuard {
 public:
  EnvironmentGuard() : cwd_(std::filesystem::current_path()) {
    if (const char* home = std::getenv("HOME")) home_ = home;
  }
  ~EnvironmentGuard() {
    std::filesystem::current_path(cwd_);
    if (home_) {
      ::setenv("HOME", home_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }
  EnvironmentGuard(const EnvironmentGuard&) = delete;
  EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

 private:
  std::filesystem::path cwd_;
  std::optional<std::string> home_;
};

}  // namespace zovi::testing
