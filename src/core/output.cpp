#include "core/output.h"

#include <climits>
#include <cstring>

namespace tvx {

int HandOver(const Output& out, const std::string& text) {
  const std::size_t n = text.size();
  if (out.sizeQuery != 1 && n >= out.limit) {
    if (out.overflow == Overflow::kEmpty) out.buffer[0] = '\0';
    return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
  }
  std::memcpy(out.buffer, text.c_str(), n + 1);
  return 0;
}

void CopyLimited(char* buffer, const std::string& text, std::size_t limit) {
  if (limit == 0) return;
  const std::size_t n = text.size() < limit ? text.size() : limit - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace tvx
