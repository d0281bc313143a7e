#include "core/output.h"

#include <climits>
#include <cstring>

#include "platform/platform.h"
#include "tolvexstore.h"

namespace tvx {

namespace {

constexpr std::size_t kAnswered = static_cast<std::size_t>(SizeQueried::kNone);

static_assert(kAnswered <= platform::kThreadInts, "one remembered answer per export");

}  // namespace

int HandOver(const Output& out, std::string_view text) {
  const std::size_t n = text.size();
  int unused = 0;
  const std::size_t slot = static_cast<std::size_t>(out.which);
  // 0 is no answer, as every length answer is at least a limit. Without
  // memory for the thread's answers a call behaves as one with none before.
  int* answers = slot < kAnswered ? platform::ThreadInts() : nullptr;
  int& answered = answers != nullptr ? answers[slot] : unused;
  const bool queried = out.sizeQuery == 1;
  // One length answer bounds the one flag-1 call that follows it.
  const std::size_t bound = static_cast<std::size_t>(answered);
  if (queried) answered = 0;
  const bool tooLong = n >= static_cast<std::size_t>(INT_MAX);
  const bool fits = queried ? bound == 0 || n <= bound : n < out.limit;
  if (tooLong || !fits) {
    if (queried || out.overflow == Overflow::kEmpty) out.buffer[0] = '\0';
    if (tooLong) return TVX_TOO_LONG;
    answered = static_cast<int>(n);
    return static_cast<int>(n);
  }
  std::memcpy(out.buffer, text.data(), n);
  out.buffer[n] = '\0';
  return TVX_COPIED;
}

void CopyLimited(char* buffer, const std::string& text, std::size_t limit) {
  if (limit == 0) return;
  const std::size_t n = text.size() < limit ? text.size() : limit - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace tvx
