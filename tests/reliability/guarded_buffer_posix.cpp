// The guarded buffer of POSIX systems: the guard a PROT_NONE page.
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>

#include "reliability/guarded_buffer.h"

namespace tvx_test {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Rounds up to whole pages: with 4096-byte pages, size 5000 gives body 8192, and data_ starts at
  // offset 3192.
  const std::size_t body = (size + page - 1) / page * page;
  mapSize_ = body + page;
  void* p = mmap(nullptr, mapSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::runtime_error("cannot map a guarded buffer");
  map_ = static_cast<char*>(p);
  if (mprotect(map_ + body, page, PROT_NONE) != 0) {
    // The destructor does not run when a constructor throws, so the mapping has to be released
    // here.
    munmap(map_, mapSize_);
    throw std::runtime_error("cannot protect a guarded buffer's guard page");
  }
  data_ = map_ + body - size;
  Refill();
}

// munmap needs the page-aligned start of the mapping, which data_ need not be.
GuardedBuffer::~GuardedBuffer() { munmap(map_, mapSize_); }

}  // namespace tvx_test
