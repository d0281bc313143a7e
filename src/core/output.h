// The output-buffer protocol: how a built text reaches the caller's buffer.
#pragma once

#include <cstddef>
#include <string>

namespace tvx {

// What a text that does not fit does to the caller's buffer.
enum class Overflow {
  kEmpty,  // the buffer receives an empty string
  kLeave,  // the buffer is not touched
};

struct Output {
  char* buffer;
  int sizeQuery;      // 1 lifts the limit; every other value behaves as 0
  std::size_t limit;  // kOutputLimit or kShortOutputLimit
  Overflow overflow;
};

// The two forms of hand-over, by what a text that does not fit does.
inline Output Emptied(char* buffer, int sizeQuery, std::size_t limit) {
  return {buffer, sizeQuery, limit, Overflow::kEmpty};
}
inline Output LeftAsIs(char* buffer, int sizeQuery, std::size_t limit) {
  return {buffer, sizeQuery, limit, Overflow::kLeave};
}

// A text fits when it is shorter than the limit. Returns 0 when copied, or
// the text's length when it does not fit and the flag is not 1.
int HandOver(const Output& out, const std::string& text);

// Copies a fixed answer without the size query: at most limit - 1 bytes and
// the terminating zero.
void CopyLimited(char* buffer, const std::string& text, std::size_t limit);

}  // namespace tvx
