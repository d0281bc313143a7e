// The parameter list: the typed values bound, in order, to a statement's
// placeholders ?1, ?2, ... Every value a caller supplies reaches SQL this way.
// Building one never allocates, so an export can build its list before it
// enters the frame's guard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>

namespace tvx {

class CSqlStatement;

class Param {
 public:
  Param() = default;
  // The text must outlive the call; the engine takes its own copy on bind.
  static Param Text(const char* text) { return Param(Kind::kText, text, 0); }
  // A text that a LIKE takes as its pattern where that LIKE is how the
  // statement finds its rows: the engine then plans the statement with the
  // bound values, which lets a NOCASE index serve the LIKE, at the price of
  // compiling it a second time. A LIKE that only filters rows found by
  // another key takes Text.
  static Param Pattern(const char* text) { return Param(Kind::kPattern, text, 0); }
  // A number that a statement compares as text travels as its decimal text.
  static Param IdText(int id) { return Param(Kind::kIdText, nullptr, id); }
  static Param Int(int value) { return Param(Kind::kInt, nullptr, value); }

  bool BindTo(CSqlStatement& statement, int position) const;
  bool IsPattern() const { return kind_ == Kind::kPattern; }

 private:
  enum class Kind { kText, kPattern, kIdText, kInt };
  Param(Kind kind, const char* text, int value) : kind_(kind), text_(text), value_(value) {}

  Kind kind_ = Kind::kText;
  const char* text_ = "";
  int value_ = 0;
};

class ParamList {
 public:
  // More than any statement of the library binds.
  static constexpr std::size_t kCapacity = 24;

  ParamList() = default;
  ParamList(std::initializer_list<Param> params) {
    for (const Param& p : params) Add(p);
  }

  void Add(const Param& p) {
    if (size_ == kCapacity) std::abort();  // a statement of ours, not input
    items_[size_++] = p;
  }
  std::size_t size() const { return size_; }
  bool HasPattern() const {
    for (std::size_t k = 0; k < size_; ++k) {
      if (items_[k].IsPattern()) return true;
    }
    return false;
  }
  const Param& operator[](std::size_t k) const { return items_[k]; }

 private:
  std::array<Param, kCapacity> items_{};
  std::size_t size_ = 0;
};

// Binds value k at position k; false when any bind is refused.
bool BindParams(CSqlStatement& statement, const ParamList& params);

}  // namespace tvx
