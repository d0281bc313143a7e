#include "core/remembered_lengths.h"

#include <type_traits>

namespace tvx {

static_assert(std::is_trivial_v<RememberedLengths>, "zeroed storage must be an empty table");

std::optional<int> RememberedLengths::Take(std::uint64_t key) noexcept {
  for (std::size_t k = 0; k < count_; ++k) {
    if (entries_[k].key != key) continue;
    const int length = entries_[k].length;
    Remove(k);
    return length;
  }
  return std::nullopt;
}

void RememberedLengths::Store(std::uint64_t key, int length) noexcept {
  for (std::size_t k = 0; k < count_; ++k) {
    if (entries_[k].key == key) {
      Remove(k);
      break;
    }
  }
  if (count_ == kEntries) Remove(0);
  entries_[count_++] = {key, length};
}

void RememberedLengths::Remove(std::size_t at) noexcept {
  for (std::size_t k = at + 1; k < count_; ++k) entries_[k - 1] = entries_[k];
  --count_;
}

}  // namespace tvx
