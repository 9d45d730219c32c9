// The process's handle table: small 32-bit handle values (multiples of 4)
// naming kernel objects, as the platform hands them out.
#pragma once

#include <memory>

#include "kernel_object.h"

namespace kl::win32 {

// Returns the new handle, or NULL when the table is full.
HANDLE insertHandle(std::shared_ptr<KernelObject> object);

// The object of a handle, or nullptr for a handle that is not open.
std::shared_ptr<KernelObject> lookupHandle(HANDLE handle);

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
