// Constants and small text routines shared by every export.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "tolvexstore.h"

namespace tvx {

// The public header defines the protocol's constants; these are their typed
// names.
constexpr std::size_t kOutputLimit = TVX_OUTPUT_LIMIT;
constexpr std::size_t kShortOutputLimit = TVX_SHORT_OUTPUT_LIMIT;
constexpr char kHeaderSep = TVX_HEADER_SEPARATOR;
constexpr char kRowSep = TVX_ROW_SEPARATOR;
constexpr char kFieldSep = TVX_FIELD_SEPARATOR;
constexpr const char kNoValue[] = TVX_NO_VALUE;

constexpr int kBusyTimeoutMs = 60000;

// Lowercases bytes A-Z in the caller's own storage; every other byte stays.
void LowercaseUserId(char* userId);

// Reads a decimal integer the way atoi does (leading white space, optional
// sign, digits up to the first non-digit; 0 without digits), saturating at
// the limits of int instead of overflowing.
int ParseLeadingInt(const char* text);
// The same reading, but nothing without digits, and saturating one past the
// limits of int instead, so that a value beyond them is told from one at
// them.
std::optional<long long> ParseLeadingWide(const char* text);

// Removes the bytes 9 to 13 and 32 from both ends.
std::string TrimWhiteSpace(const char* text);

}  // namespace tvx
