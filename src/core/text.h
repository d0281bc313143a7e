// Constants and small text routines shared by every export.
#pragma once

#include <cstddef>
#include <string>

namespace tvx {

constexpr std::size_t kOutputLimit = 10000;     // OutputLimit
constexpr std::size_t kShortOutputLimit = 500;  // ShortOutputLimit
constexpr int kBusyTimeoutMs = 60000;

constexpr char kHeaderSep = '\x1c';  // 28
constexpr char kRowSep = '\x1d';     // 29
constexpr char kFieldSep = '\x1e';   // 30

constexpr const char kNoValue[] = "!NO VALUE!";
// The answer of a statement that cannot be prepared, with separator 28.
constexpr const char kZeroColumns[] = "0\0340";  // octal: "\x1c0" would read as one escape
constexpr const char kNullText[] = "(null)";

// Lowercases bytes A-Z in the caller's own storage; every other byte stays.
void LowercaseUserId(char* userId);

// Reads a decimal integer the way atoi does (leading white space, optional
// sign, digits up to the first non-digit; 0 without digits), saturating at
// the limits of int instead of overflowing.
int ParseLeadingInt(const char* text);

std::string ToDecimal(int value);

// Removes the bytes 9 to 13 and 32 from both ends.
std::string TrimWhiteSpace(const char* text);

}  // namespace tvx
