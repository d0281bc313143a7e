// The output-buffer protocol: how a built text reaches the caller's buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tvx {

// What a text that does not fit does to the caller's buffer.
enum class Overflow {
  kEmpty,  // the buffer receives an empty string
  kLeave,  // the buffer is not touched
};

// The exports under the size query.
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

// One call as the size query tells calls apart: the function and a hash of
// every argument but the buffer and the flag, as the call uses them (user
// ids after lowercasing). Two callers of one thread that ask with different
// arguments so keep their answers apart.
struct CallKey {
  SizeQueried which = SizeQueried::kNone;
  std::uint64_t hash = 0;
};

// FNV-1a over the arguments, each tagged with its kind, so that no two lists
// of arguments run together into the same bytes.
class ArgumentHash {
 public:
  explicit ArgumentHash(SizeQueried which) noexcept { Byte(static_cast<unsigned char>(which)); }
  void Add(const char* text) noexcept;
  void Add(int value) noexcept;
  std::uint64_t value() const noexcept { return hash_; }

 private:
  void Byte(unsigned char b) noexcept {
    hash_ ^= b;
    hash_ *= 0x100000001b3ULL;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

template <typename... Args>
CallKey CallOf(SizeQueried which, const Args&... args) noexcept {
  ArgumentHash hash(which);
  (hash.Add(args), ...);
  return {which, hash.value()};
}

struct Output {
  char* buffer;
  int sizeQuery;      // 1 lifts the limit; every other value behaves as 0
  std::size_t limit;  // kOutputLimit or kShortOutputLimit
  Overflow overflow;
  CallKey call{};
  // Flag 1: the longest text that the caller's buffer holds, by the answer
  // this call's key last got on this thread; none when there was none.
  std::optional<std::size_t> room{};
};

// The two forms of hand-over, by what a text that does not fit does. Made
// when the export starts, before any statement runs or any notice shows: a
// flag-1 call takes its key's remembered length then, so that a call made
// in the meantime (from a notice's message loop) cannot take it away.
Output Emptied(const CallKey& call, char* buffer, int sizeQuery, std::size_t limit) noexcept;
Output LeftAsIs(const CallKey& call, char* buffer, int sizeQuery, std::size_t limit) noexcept;
// A buffer of the limit and no flag; a text that does not fit empties it.
inline Output Unqueried(char* buffer, std::size_t limit) {
  return {buffer, 0, limit, Overflow::kEmpty};
}

// Flag 0 (or any flag but 1): a text fits when it is shorter than the
// limit. Flag 1: when it is no longer than out.room, and always when there
// is no room on record. Returns TVX_COPIED when copied, else the text's
// length (with flag 1 the buffer is then emptied). Either answer is
// remembered for the call's key: a length that did not fit, or the limit
// less one byte for a flag-0 text that fitted, as that is what the caller's
// buffer holds. A text of INT_MAX bytes or more, which no int can report, is
// never copied: TVX_TOO_LONG, the buffer emptied as for a text that does not
// fit, nothing remembered.
int HandOver(const Output& out, std::string_view text);

// Copies a fixed answer (an engine message, a failure text) in place of the
// text: at most limit - 1 bytes and the terminating zero. Without flag 1 it
// is an answer that fitted, remembered as HandOver remembers one.
void CopyFixed(const Output& out, const std::string& text);

// Copies a fixed answer without the size query: at most limit - 1 bytes and
// the terminating zero.
void CopyLimited(char* buffer, const std::string& text, std::size_t limit);

}  // namespace tvx
