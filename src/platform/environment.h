// Facts about the user and the machine the program runs for.
#pragma once

#include <string>

namespace zovi::platform {

// The user's home folder ($HOME; %USERPROFILE% on Windows); empty when it is not set.
std::string HomeFolder();

}  // namespace zovi::platform
