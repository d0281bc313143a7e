// What a host's notice handler was given, and the process environment a
// test changes for a while: shared by the tests of the platform layer and
// of the shared library.
#pragma once

#include <string>
#include <vector>

#include "tolvexstore.h"

namespace tvx_test {

struct HandledNotice {
  int kind;
  std::string title;
  std::string text;
  bool operator==(const HandledNotice& o) const {
    return kind == o.kind && title == o.title && text == o.text;
  }
};

// A TvxNoticeHandler whose context is a std::vector<HandledNotice>.
void TOLVEXSTORE_CALLBACK RecordHandledNotice(int kind, const char* title, const char* text,
                                              void* context);

// Sets a variable of the process environment (unsets it for nullptr) while
// alive, as the library reads it; the value before comes back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool had_ = false;
  std::string before_;
};

// The host's executable, in UTF-8: the title of a library notice.
std::string HostExecutableUtf8();

#ifdef _WIN32
// While alive, the OutputDebugStringW calls of one module are recorded (in
// UTF-8) instead of reaching a debugger.
class DebugOutputRecorder {
 public:
  explicit DebugOutputRecorder(void* module);
  ~DebugOutputRecorder();
  DebugOutputRecorder(const DebugOutputRecorder&) = delete;
  DebugOutputRecorder& operator=(const DebugOutputRecorder&) = delete;

  bool installed() const { return original_ != nullptr; }
  std::string text() const;

 private:
  void* module_;
  void* original_;
};
#endif

}  // namespace tvx_test
