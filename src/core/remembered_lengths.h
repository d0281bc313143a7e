// One thread's remembered size-query answers: for each call (a function and
// its arguments), how long a text the caller's buffer holds by the last
// answer that call got on this thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace tvx {

// Plain data, empty when zeroed, so that any per-thread storage holds it
// without a constructor or destructor. Not shared between threads.
class RememberedLengths {
 public:
  static constexpr std::size_t kEntries = 32;

  // The length stored for key, which is removed: it bounds one call only.
  std::optional<int> Take(std::uint64_t key) noexcept;
  // Stores length for key in place of what it had. A full table forgets its
  // least recently stored entry first.
  void Store(std::uint64_t key, int length) noexcept;

 private:
  struct Entry {
    std::uint64_t key;
    int length;
  };
  void Remove(std::size_t at) noexcept;

  Entry entries_[kEntries];  // the first count_, least recently stored first
  std::size_t count_;
};

}  // namespace tvx
