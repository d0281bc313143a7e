// The library's exports as data: for each one its arguments, what its result
// and its output text mean, and a typed call through its own C signature.
// The table is checked against the header at compile time (exports.cpp).
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tvxtool {

// What an argument is to the user of the tool.
enum class Arg : unsigned char {
  kOutput,     // the caller's buffer: the tool provides it
  kSizeQuery,  // the tool runs the size query itself
  kDbPath,     // must name an existing file
  kText,
  kUserId,  // writable; the library lowercases it in place
  kInt,
  kFields,     // a record: one argument per entry
  kImage,      // the bytes of a file
  kImageSize,  // the image's length: not given by the user
  kNull,       // always a null pointer
};

// A string array whose order a record layout fixes.
struct Record {
  const char* const* fields;
  std::size_t count;
  unsigned userIds;  // bit k: entry k is a user id, lowercased in place
};

struct Param {
  Arg kind;
  const char* name;
  const Record* record = nullptr;
};

// How the output buffer is encoded.
enum class Text : unsigned char {
  kNone,
  kRows,            // result text
  kContactList,     // rows each preceded by character 29, no second header separator
  kTerminatedRows,  // result text whose every row ends in character 29
  kPage,            // "root", column count, total, rows
  kCommentRows,     // "Comment", character 28, result text
  kValue,           // one bare value
};

struct Code {
  int value;
  const char* meaning;
};

// Column names to show above the rows: fixed, or those of a table of the
// database when the export reads all of its columns.
struct Columns {
  const char* const* names = nullptr;
  std::size_t count = 0;
  const char* table = nullptr;
};

struct Shape {
  Text text = Text::kNone;
  std::size_t limit = 0;
  Columns columns{};
  const char* positive = nullptr;  // meaning of a result above 0 (not for text)
  const Code* codes = nullptr;
  std::size_t codeCount = 0;
};

// The C types that arguments can have.
enum class CType : unsigned char { kCharPtr, kConstCharPtr, kInt, kCharPtrPtr, kVoidPtr };

// The values of one call, by position; each argument reads its own member.
struct Slot {
  std::string text;  // text, user id, database path, image bytes
  int number = 0;
  std::vector<std::string> fields;  // record entries
  std::vector<char*> pointers;      // into fields, as the export receives them
  char* buffer = nullptr;           // output
};
using Slots = std::vector<Slot>;

constexpr std::size_t kMaxParams = 9;

struct ExportEntry {
  const char* name;
  std::array<Param, kMaxParams> params;
  std::size_t paramCount;
  std::array<CType, kMaxParams> ctypes;
  std::size_t arity;
  bool returnsVoid;
  Shape shape;
  int (*invoke)(Slots&);

  bool HasSizeQuery() const;
  // The arguments the user gives: records count one per entry.
  std::size_t UserArgumentCount() const;
  std::string Usage() const;
};

// All 54 exports, in the order of the header.
const std::vector<ExportEntry>& Exports();
const ExportEntry* FindExport(std::string_view name);
// Of candidates, those that differ from word only in letter case or by a
// typo or two, for hints.
std::vector<std::string> SimilarWords(std::string_view word,
                                      const std::vector<std::string>& candidates);
// Export names similar to name, as SimilarWords.
std::vector<std::string> SimilarNames(std::string_view name);
// Meaning of a numeric result; empty when none is known.
std::string MeaningOf(const ExportEntry& entry, int result);

namespace detail {

template <typename T>
constexpr CType TypeOf() {
  if constexpr (std::is_same_v<T, char*>)
    return CType::kCharPtr;
  else if constexpr (std::is_same_v<T, const char*>)
    return CType::kConstCharPtr;
  else if constexpr (std::is_same_v<T, int>)
    return CType::kInt;
  else if constexpr (std::is_same_v<T, char**>)
    return CType::kCharPtrPtr;
  else {
    static_assert(std::is_same_v<T, void*>, "an argument type the tool cannot pass");
    return CType::kVoidPtr;
  }
}

template <typename T>
T SlotValue(Slot& s) {
  if constexpr (std::is_same_v<T, char*>)
    return s.buffer != nullptr ? s.buffer : s.text.data();
  else if constexpr (std::is_same_v<T, const char*>)
    return s.text.c_str();
  else if constexpr (std::is_same_v<T, int>)
    return s.number;
  else if constexpr (std::is_same_v<T, char**>)
    return s.pointers.data();
  else
    return nullptr;
}

template <typename F>
struct Signature;
template <typename R, typename... P>
struct Signature<R (*)(P...)> {
  using Result = R;
  static constexpr std::size_t kArity = sizeof...(P);
  static constexpr std::array<CType, kMaxParams> Types() {
    std::array<CType, kMaxParams> types{};
    std::size_t k = 0;
    ((types[k++] = TypeOf<P>()), ...);
    return types;
  }
  template <R (*F)(P...), std::size_t... I>
  static int Call(Slots& slots, std::index_sequence<I...>) {
    if constexpr (std::is_void_v<R>) {
      F(SlotValue<P>(slots[I])...);
      return 0;
    } else {
      return F(SlotValue<P>(slots[I])...);
    }
  }
};

template <auto F>
int Invoke(Slots& slots) {
  using S = Signature<decltype(F)>;
  return S::template Call<F>(slots, std::make_index_sequence<S::kArity>{});
}

}  // namespace detail

template <auto F, typename... P>
constexpr ExportEntry Entry(const char* name, const Shape& shape, P... params) {
  using S = detail::Signature<decltype(F)>;
  static_assert(sizeof...(P) <= kMaxParams);
  return ExportEntry{name,         std::array<Param, kMaxParams>{Param(params)...},
                     sizeof...(P), S::Types(),
                     S::kArity,    std::is_void_v<typename S::Result>,
                     shape,        &detail::Invoke<F>};
}

}  // namespace tvxtool
