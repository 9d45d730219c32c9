// Fields of byte-packed records, named by their offset and read and written
// by value: a packed field may lie at any address, so no reference or
// pointer to it is ever formed (a member pointer would form one).
#pragma once

#include <cstddef>
#include <cstring>

namespace kl {

template <typename Record, typename T>
struct PackedField {
  size_t offset;
};

// The field `member` of `Record`, as a table of fields names it.
#define KL_PACKED_FIELD(Record, member) \
  ::kl::PackedField<Record, decltype(Record::member)> { offsetof(Record, member) }

template <typename Record, typename T>
T get(const Record& record, PackedField<Record, T> field) {
  T value;
  std::memcpy(&value, reinterpret_cast<const unsigned char*>(&record) + field.offset, sizeof value);
  return value;
}

template <typename Record, typename T>
void set(Record& record, PackedField<Record, T> field, T value) {
  std::memcpy(reinterpret_cast<unsigned char*>(&record) + field.offset, &value, sizeof value);
}

}  // namespace kl

namespace kl {

// A packed field's value, for a call that takes its arguments by reference
// (the test assertions do): EXPECT_EQ(kl::value(record.field), 1u).
template <typename T>
constexpr T value(T v) {
  return v;
}

}  // namespace kl
