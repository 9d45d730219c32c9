/*
 * Holds the process-wide list of firmware module factories, keyed by name and guarded by one
 * mutex, and finds the data table a command refers to.
 */
#include "sim/board/firmware.h"

#include <algorithm>
#include <mutex>

namespace kl::sim::board {
namespace {

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}

std::vector<std::pair<std::string, FirmwareModuleFactory>>& registry() {
  static std::vector<std::pair<std::string, FirmwareModuleFactory>> r;
  return r;
}

}  // namespace

std::span<const uint16_t> Command::table() const {
  // A command has a table only when p2 holds the data address; p1 is its length, cut to the words
  // present.
  if (p2() != hapi::kCommandData) return {};
  return std::span<const uint16_t>(data.data(), std::min<size_t>(p1(), data.size()));
}

void registerFirmwareModule(const std::string& name, FirmwareModuleFactory factory) {
  std::lock_guard lk(registryMutex());
  auto& r = registry();
  auto it = std::find_if(r.begin(), r.end(), [&](const auto& e) { return e.first == name; });
  if (it != r.end()) {
    // Replacing in place keeps the module's position in the list.
    it->second = std::move(factory);
  } else {
    r.emplace_back(name, std::move(factory));
  }
}

void unregisterFirmwareModule(const std::string& name) {
  std::lock_guard lk(registryMutex());
  auto& r = registry();
  r.erase(std::remove_if(r.begin(), r.end(), [&](const auto& e) { return e.first == name; }), r.end());
}

std::vector<std::pair<std::string, FirmwareModuleFactory>> firmwareModules() {
  std::lock_guard lk(registryMutex());
  // Returns a copy, so callers can run the factories without the lock.
  return registry();
}

}  // namespace kl::sim::board
