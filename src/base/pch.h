// Precompiled header for the networking layers (net, websocket, client, application, the
// program): the light header, Asio and its TLS part.
#pragma once

#include "base/pch_light.h"

#include <asio.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/channel.hpp>
#include <asio/ssl.hpp>
