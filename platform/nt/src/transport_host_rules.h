// Internal: the access rules of the served devices.
#pragma once

#include <string>

#include "nt/transport_settings.h"

namespace kl::nt::transport {

DeviceAccessRule accessRuleFor(const std::string& win32Name);

}  // namespace kl::nt::transport
