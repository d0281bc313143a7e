// A caller's output buffer of exactly its size, placed so that its last byte
// is the last byte before an inaccessible page: a write past the end faults
// at once, whatever the sanitizers see.
#pragma once

#include <cstddef>
#include <string>

namespace tvx_test {

class GuardedBuffer {
 public:
  static constexpr char kFill = '#';

  explicit GuardedBuffer(std::size_t size);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  char* data() { return data_; }
  std::size_t size() const { return size_; }

  // Every byte back to the fill byte.
  void Refill();
  // The text up to the first zero byte; the whole buffer when it has none.
  std::string str() const;
  bool Terminated() const;
  bool Untouched() const;
  // Byte 0 is zero and every other byte still holds the fill.
  bool EmptiedOnly() const;
  // The bytes after the text's terminating zero still hold the fill.
  bool NothingAfterText() const;

 private:
  char* map_ = nullptr;
  std::size_t mapSize_ = 0;
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tvx_test
