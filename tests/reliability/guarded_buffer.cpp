/*
 * Refills the buffer and judges what a call left in it by comparing bytes with the fill; each scan
 * stops at size_ because the byte after it is inaccessible.
 */
#include "reliability/guarded_buffer.h"

#include <cstring>

namespace tvx_test {

void GuardedBuffer::Refill() { std::memset(data_, kFill, size_); }

std::string GuardedBuffer::str() const { return std::string(data_, strnlen(data_, size_)); }

bool GuardedBuffer::Terminated() const { return std::memchr(data_, 0, size_) != nullptr; }

bool GuardedBuffer::Untouched() const {
  for (std::size_t i = 0; i < size_; ++i) {
    if (data_[i] != kFill) return false;
  }
  return true;
}

bool GuardedBuffer::EmptiedOnly() const {
  if (size_ == 0 || data_[0] != '\0') return false;
  for (std::size_t i = 1; i < size_; ++i) {
    if (data_[i] != kFill) return false;
  }
  return true;
}

bool GuardedBuffer::NothingAfterText() const {
  const std::size_t n = strnlen(data_, size_);
  // Without a zero byte n equals size_, so the loop is skipped and the answer is true;
  // Terminated() tells that case apart.
  for (std::size_t i = n + 1; i < size_; ++i) {
    if (data_[i] != kFill) return false;
  }
  return true;
}

}  // namespace tvx_test
