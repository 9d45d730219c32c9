/*
 * Starts digit collections into one shared buffer and keeps each request record until its
 * collection has ended.
 */
#include "digit_buffer.h"

#include <algorithm>
#include <cstring>

DigitBuffer::~DigitBuffer() {
  bool released = true;
  // Stop comes before && so that it runs for every collection, even after one has failed.
  for (auto& collection : collections_) released = collection->Stop() && released;
  // The driver may still write into it: better kept than freed.
  if (!released) (void)data_.release();
}

// The length is bounded because a full buffer of 64 digits has no closing zero.
QString DigitBuffer::Text() const { return QString::fromLatin1(data_.get(), int(strnlen(data_.get(), kSize))); }

uint32_t DigitBuffer::Collect(int channel, KL_IO_CONTROL& io) {
  std::erase_if(collections_, [](const auto& c) { return !c->Running(); });
  io.Length = kSize;
  io.buffer = data_.get();
  // Held by pointer, so the record stays at one address when the vector grows.
  auto collection = std::make_unique<ChannelRequest>();
  const uint32_t result = KLGetDigitsEx(channel, &io, collection->Begin(channel));
  collection->Started(result);
  if (collection->Running()) collections_.push_back(std::move(collection));
  return result;
}
