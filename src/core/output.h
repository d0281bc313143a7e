// The output-buffer protocol: how a built text reaches the caller's buffer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tvx {

// What a text that does not fit does to the caller's buffer.
enum class Overflow {
  kEmpty,  // the buffer receives an empty string
  kLeave,  // the buffer is not touched
};

// The exports under the size query. Each thread remembers, per export, the
// length that export last answered, because that is all a caller's second
// buffer is sure to hold.
enum class SizeQueried : unsigned char {
  kGetMimeTypes,
  kGetMimeType,
  kGetRecsUser,
  kItemFromRecordID,
  kItemFromHash,
  kPathFromHash,
  kCommentFromHash,
  kGetThumbNail,
  kGetStyleSheet,
  kGetTemplate,
  kGetTemplateTags,
  kGetListForContact,
  kGetListForContactPublic,
  kGetListForContactSecure,
  kGetListForContactWithFilter,
  kGetGroupsByOwner,
  kListContactsInGroup,
  kListContactsInNoGroup,
  kListItems,
  kListContacts,
  kGetContactStatus,
  kGetSingleContactEmail,
  kGetSingleContactUser,
  kGetSingleContactGroup,
  kNone,  // no size query: the limit bounds every copy
};

struct Output {
  char* buffer;
  int sizeQuery;      // 1 lifts the limit; every other value behaves as 0
  std::size_t limit;  // kOutputLimit or kShortOutputLimit
  Overflow overflow;
  SizeQueried which = SizeQueried::kNone;
};

// The two forms of hand-over, by what a text that does not fit does.
inline Output Emptied(SizeQueried which, char* buffer, int sizeQuery, std::size_t limit) {
  return {buffer, sizeQuery, limit, Overflow::kEmpty, which};
}
inline Output LeftAsIs(SizeQueried which, char* buffer, int sizeQuery, std::size_t limit) {
  return {buffer, sizeQuery, limit, Overflow::kLeave, which};
}
// A buffer of the limit and no flag; a text that does not fit empties it.
inline Output Unqueried(char* buffer, std::size_t limit) {
  return {buffer, 0, limit, Overflow::kEmpty, SizeQueried::kNone};
}

// A text fits when it is shorter than the limit; with flag 1 when it is no
// longer than the length this thread's last length answer of the export
// gave, and always when there was none since the last flag-1 call. Returns
// TVX_COPIED when copied, the text's length when it does not fit (with flag
// 1 the buffer is then emptied), and TVX_TOO_LONG for a text of INT_MAX
// bytes or more, which no int can report: it is never copied and empties
// the buffer as a text that does not fit would.
int HandOver(const Output& out, std::string_view text);

// Copies a fixed answer without the size query: at most limit - 1 bytes and
// the terminating zero.
void CopyLimited(char* buffer, const std::string& text, std::size_t limit);

}  // namespace tvx
