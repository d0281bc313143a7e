#include "core/output.h"

#include <climits>
#include <cstring>

#include "core/thread_state.h"
#include "platform/platform.h"
#include "tolvexstore.h"

namespace tvx {

namespace {

constexpr unsigned char kTextTag = 's';
constexpr unsigned char kNullTag = 'n';
constexpr unsigned char kIntTag = 'i';

// The calling thread's table; nullptr for a call without size query, or
// when the thread has no memory for one (its calls then behave as calls with
// no answer before them).
RememberedLengths* Lengths(const CallKey& call) {
  if (call.which == SizeQueried::kNone) return nullptr;
  ThreadState* state = platform::CurrentThreadState();
  return state != nullptr ? &state->lengths : nullptr;
}

Output Made(const CallKey& call, char* buffer, int sizeQuery, std::size_t limit,
            Overflow overflow) noexcept {
  Output out{buffer, sizeQuery, limit, overflow, call};
  RememberedLengths* lengths = sizeQuery == 1 ? Lengths(call) : nullptr;
  if (lengths != nullptr) {
    if (const std::optional<int> length = lengths->Take(call.hash)) {
      out.room = static_cast<std::size_t>(*length);
    }
  }
  return out;
}

void Remember(const CallKey& call, std::size_t length) {
  if (RememberedLengths* lengths = Lengths(call)) {
    lengths->Store(call.hash, static_cast<int>(length));
  }
}

}  // namespace

void ArgumentHash::Add(const char* text) noexcept {
  // A pointer that the call never reads may be null; it hashes as no text.
  if (text == nullptr) {
    Byte(kNullTag);
    return;
  }
  Byte(kTextTag);
  for (const char* p = text; *p != '\0'; ++p) Byte(static_cast<unsigned char>(*p));
  Byte(0);
}

void ArgumentHash::Add(int value) noexcept {
  Byte(kIntTag);
  const auto bits = static_cast<unsigned int>(value);
  for (int shift = 0; shift < 32; shift += 8) Byte(static_cast<unsigned char>(bits >> shift));
}

Output Emptied(const CallKey& call, char* buffer, int sizeQuery, std::size_t limit) noexcept {
  return Made(call, buffer, sizeQuery, limit, Overflow::kEmpty);
}

Output LeftAsIs(const CallKey& call, char* buffer, int sizeQuery, std::size_t limit) noexcept {
  return Made(call, buffer, sizeQuery, limit, Overflow::kLeave);
}

int HandOver(const Output& out, std::string_view text) {
  const std::size_t n = text.size();
  const bool sized = out.sizeQuery == 1;
  const bool emptiesOnOverflow = sized || out.overflow == Overflow::kEmpty;
  if (n >= static_cast<std::size_t>(INT_MAX)) {
    if (emptiesOnOverflow) out.buffer[0] = '\0';
    return TVX_TOO_LONG;
  }
  const bool fits = sized ? !out.room || n <= *out.room : n < out.limit;
  if (!fits) {
    if (emptiesOnOverflow) out.buffer[0] = '\0';
    Remember(out.call, n);
    return static_cast<int>(n);
  }
  std::memcpy(out.buffer, text.data(), n);
  out.buffer[n] = '\0';
  if (!sized) Remember(out.call, out.limit - 1);
  return TVX_COPIED;
}

void CopyFixed(const Output& out, const std::string& text) {
  CopyLimited(out.buffer, text, out.limit);
  if (out.sizeQuery != 1) Remember(out.call, out.limit - 1);
}

void CopyLimited(char* buffer, const std::string& text, std::size_t limit) {
  if (limit == 0) return;
  const std::size_t n = text.size() < limit ? text.size() : limit - 1;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace tvx
