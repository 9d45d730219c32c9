// The bus backend behind the HAL calls: configuration space, memory-mapped
// registers, I/O ports and interrupt lines. The driver host installs one
// backend (the simulated boards here; real hardware would be another) before
// it calls the driver's entry point. Drivers never see this interface: they
// use HalGetBusData, MmMapIoSpace, READ_REGISTER_*, READ_PORT_*,
// IoConnectInterrupt and the rest.
#pragma once

#include <cstdint>
#include <functional>

namespace kl::hal {

class BusBackend {
 public:
  virtual ~BusBackend() = default;

  // PCI configuration space of function 0 of device `slot` (0-31) on `bus`.
  // busExists: false ends a bus scan (HalGetBusData returns 0).
  // pciConfigRead: false when no device answers in the slot.
  virtual bool busExists(unsigned bus) = 0;
  virtual bool pciConfigRead(unsigned bus, unsigned slot, unsigned offset, void* buf, unsigned len) = 0;
  virtual bool pciConfigWrite(unsigned bus, unsigned slot, unsigned offset, const void* buf, unsigned len) = 0;

  // Memory space at physical addresses; width 1, 2 or 4 bytes, little-endian,
  // any alignment. Addresses that no device claims read as all ones.
  virtual uint32_t memRead(uint64_t addr, unsigned width) = 0;
  virtual void memWrite(uint64_t addr, unsigned width, uint32_t value) = 0;
  // Block transfers of `count` items of `width` bytes at consecutive
  // addresses. The defaults loop over memRead/memWrite.
  virtual void memReadBlock(uint64_t addr, unsigned width, void* buf, unsigned count);
  virtual void memWriteBlock(uint64_t addr, unsigned width, const void* buf, unsigned count);

  // I/O port space; width 1, 2 or 4. Unclaimed ports read as all ones.
  virtual uint32_t portRead(uint32_t port, unsigned width) = 0;
  virtual void portWrite(uint32_t port, unsigned width, uint32_t value) = 0;
  // String transfers: `count` items of `width` bytes, each one access of the
  // same port. The defaults loop over portRead/portWrite.
  virtual void portReadBlock(uint32_t port, unsigned width, void* buf, unsigned count);
  virtual void portWriteBlock(uint32_t port, unsigned width, const void* buf, unsigned count);

  // Interrupt lines (the bus-relative level/vector a device reports).
  // The backend calls the sink whenever a line's level changes; lineAsserted
  // reads the current level. Latched (edge) devices call the sink with
  // asserted = true once per edge.
  using LineSink = std::function<void(unsigned line, bool asserted)>;
  virtual void setLineSink(LineSink sink) = 0;
  virtual bool lineAsserted(unsigned line) = 0;
};

// The installed backend (nullptr until the host installs one).
void setBusBackend(BusBackend* backend);
BusBackend* busBackend();

// Register and port accesses the HAL has made since the process started,
// every thread's: one for each READ_/WRITE_REGISTER_* and READ_/WRITE_PORT_*
// call, a buffer form counted once.
uint64_t registerAccesses();

}  // namespace kl::hal
