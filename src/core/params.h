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
  // A number that a statement compares as text travels as its decimal text.
  static Param IdText(int id) { return Param(Kind::kIdText, nullptr, id); }
  static Param Int(int value) { return Param(Kind::kInt, nullptr, value); }

  bool BindTo(CSqlStatement& statement, int position) const;

 private:
  enum class Kind { kText, kIdText, kInt };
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
  const Param& operator[](std::size_t k) const { return items_[k]; }

 private:
  std::array<Param, kCapacity> items_{};
  std::size_t size_ = 0;
};

// Binds value k at position k; false when any bind is refused.
bool BindParams(CSqlStatement& statement, const ParamList& params);

}  // namespace tvx
