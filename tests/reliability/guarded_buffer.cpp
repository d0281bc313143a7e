/*
 * Places a buffer directly against an inaccessible page and later judges what a callee wrote by
 * comparing the bytes with the fill. The checks cannot tell old bytes from new ones, so a buffer
 * used for several calls needs Refill before each.
 */
#include "reliability/guarded_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tvx_test {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t body = (size + page - 1) / page * page;
  mapSize_ = body + page;
  void* p = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot map a guarded buffer");
  map_ = static_cast<char*>(p);
  if (mprotect(map_ + body, page, PROT_NONE) != 0) {
    // The destructor does not run when the constructor throws, so the mapping is released here.
    munmap(map_, mapSize_);
    throw std::runtime_error("cannot protect a guarded buffer's guard page");
  }
  // With 4096-byte pages and a size of 100, body is 4096 and data_ starts at 3996; index 99 is the
  // last usable byte and index 100 hits the guard page.
  data_ = map_ + body - size;
  Refill();
}

GuardedBuffer::~GuardedBuffer() { munmap(map_, mapSize_); }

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
  // Without a zero byte n equals size_, the loop does not run and the answer is true; Terminated
  // tells that case apart.
  for (std::size_t i = n + 1; i < size_; ++i) {
    if (data_[i] != kFill) return false;
  }
  return true;
}

}  // namespace tvx_test
