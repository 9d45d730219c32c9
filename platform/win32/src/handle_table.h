// The process's handle table: small 32-bit handle values (multiples of 4)
// naming kernel objects, as the platform hands them out.
#pragma once

#include <cstdint>
#include <memory>

#include "kernel_object.h"

namespace kl::win32 {

// Returns the new handle, or NULL when the table is full.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object of a handle, or nullptr for a handle that is not open; with
// `generation`, also the handle's generation at that moment.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle, uint64_t* generation = nullptr);

// A number that changes whenever the handle's slot is opened or closed, read
// without a lock: a thread that found an object under a handle may keep
// using it for that handle while the generation stays the same. 0 for a
// value that was never a handle.
uint64_t handleGeneration(HANDLE handle);

// The object when it is of the given kind, else nullptr.
template <class T>
std::shared_ptr<T> lookupHandleAs(HANDLE handle, ObjectKind kind) {
  auto object = lookupHandle(handle);
  if (!object || object->kind() != kind) return nullptr;
  return std::static_pointer_cast<T>(object);
}

// Removes the handle; returns the object it named, or nullptr.
std::shared_ptr<KernelObject> removeHandle(HANDLE handle);

}  // namespace kl::win32
