// The built library, loaded the way a host loads it: by path, with exports
// looked up by their plain names.
#pragma once

#include <string>
#include <vector>

#include "support/import_table.h"

namespace tvx_test {

class SharedLibrary {
 public:
  explicit SharedLibrary(const std::string& path);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }
  void* handle() const { return handle_; }
  // nullptr when the library exports no such name.
  void* Symbol(const char* name) const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

#ifdef _WIN32
// While alive, the MessageBoxA calls of one module are recorded and answered
// with OK instead of being shown.
struct MessageBoxCall {
  void* owner;
  std::string text;
  std::string caption;
  unsigned type;
};
class MessageBoxRecorder {
 public:
  explicit MessageBoxRecorder(void* module);
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;

  bool installed() const { return original_ != nullptr; }
  const std::vector<MessageBoxCall>& calls() const;

 private:
  void* module_;
  void* original_;
};
#endif

}  // namespace tvx_test
