// Precompiled header for the layers without networking (logging, logfile, url, cli, config,
// platform, server's neighbours): the standard library only, no Asio, no TLS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
