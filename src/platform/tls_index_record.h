#pragma once
// The TLS indexes that a module's code took and has not freed again, for its
// unload to free. TlsAlloc and TlsFree run on any thread, also from TLS
// callbacks before any constructor, so the record is lock-free and needs no
// construction. An index beyond the room is not kept (it stays taken), and
// one freed is forgotten, so that the unload never frees a number that
// another module may hold by then.
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tvx::platform {

template <std::size_t kRoom>
class TlsIndexRecord {
 public:
  void Taken(std::uint32_t index) {
    for (auto& slot : slots_) {
      std::uint32_t empty = 0;
      if (slot.compare_exchange_strong(empty, index + 1)) return;
    }
  }

  void Freed(std::uint32_t index) {
    for (auto& slot : slots_) {
      std::uint32_t held = index + 1;
      if (slot.compare_exchange_strong(held, 0)) return;
    }
  }

  // free(index) once for each index held, which the record then forgets.
  template <typename Free>
  void FreeAll(Free free) {
    for (auto& slot : slots_) {
      const std::uint32_t held = slot.exchange(0);
      if (held != 0) free(held - 1);
    }
  }

 private:
  // The index + 1: a zeroed slot is empty, and index 0 is a real one.
  std::atomic<std::uint32_t> slots_[kRoom]{};
};

}  // namespace tvx::platform
