#include "core/text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace tvx {
namespace {
bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
}  // namespace

void LowercaseUserId(char* userId) {
  for (char* p = userId; *p != '\0'; ++p) {
    if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p + ('a' - 'A'));
  }
}

std::optional<long long> ParseLeadingWide(const char* text) {
  const char* p = text;
  while (IsWhiteSpace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return std::nullopt;
  // One past the limits of int on either side, whatever the sign.
  const long long beyond =
      negative ? -static_cast<long long>(INT_MIN) + 1 : static_cast<long long>(INT_MAX) + 1;
  long long value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + (*p - '0'), beyond);
  return negative ? -value : value;
}

int ParseLeadingInt(const char* text) {
  const long long value = ParseLeadingWide(text).value_or(0);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// Text of nothing but white space ends with begin equal to end and gives an empty string.
std::string TrimWhiteSpace(const char* text) {
  const char* begin = text;
  const char* end = text + std::strlen(text);
  while (begin < end && IsWhiteSpace(*begin)) ++begin;
  while (end > begin && IsWhiteSpace(end[-1])) --end;
  return std::string(begin, end);
}

}  // namespace tvx
