// The guarded buffer of Windows: the same layout as elsewhere, the guard a
// PAGE_NOACCESS page.
#include <windows.h>

#include <stdexcept>

#include "reliability/guarded_buffer.h"

namespace tvx_test {

GuardedBuffer::GuardedBuffer(std::size_t size) : size_(size) {
  SYSTEM_INFO info;
  ::GetSystemInfo(&info);
  const std::size_t page = info.dwPageSize;
  // With 4096-byte pages, size 1 gives body 4096; size 0 gives body 0, so data_ then points at the
  // guard page itself.
  const std::size_t body = (size + page - 1) / page * page;
  mapSize_ = body + page;
  void* p = ::VirtualAlloc(nullptr, mapSize_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (p == nullptr) throw std::runtime_error("cannot map a guarded buffer");
  map_ = static_cast<char*>(p);
  // VirtualProtect fails without a valid place to store the old protection, even though the value
  // is not read here.
  DWORD previous = 0;
  if (!::VirtualProtect(map_ + body, page, PAGE_NOACCESS, &previous)) {
    ::VirtualFree(map_, 0, MEM_RELEASE);
    throw std::runtime_error("cannot protect a guarded buffer's guard page");
  }
  data_ = map_ + body - size;
  Refill();
}

// MEM_RELEASE requires the base address VirtualAlloc returned and a size of 0, hence map_ and not
// data_.
GuardedBuffer::~GuardedBuffer() { ::VirtualFree(map_, 0, MEM_RELEASE); }

}  // namespace tvx_test
