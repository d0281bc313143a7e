#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/platform.h"

namespace tvx::platform {
namespace {
std::atomic<NoticeSink> g_sink{nullptr};

// The host's handler and its context change together: a sequence count,
// odd while they are being written, lets a notice read a pair that belongs
// together without a lock, so the handler runs with nothing held (it may
// set another).
std::atomic<unsigned> g_handlerVersion{0};
std::atomic<TvxNoticeHandler> g_handler{nullptr};
std::atomic<void*> g_handlerContext{nullptr};
std::atomic_flag g_handlerWriting = ATOMIC_FLAG_INIT;

TvxNoticeHandler LoadHandler(void** context) {
  for (;;) {
    const unsigned version = g_handlerVersion.load();
    if ((version & 1) == 0) {
      TvxNoticeHandler handler = g_handler.load();
      *context = g_handlerContext.load();
      if (g_handlerVersion.load() == version) return handler;
    }
    std::this_thread::yield();
  }
}

// Where the variable sends a stream; kDefault when it is unset or names
// nothing known, so that a misspelling changes nothing.
enum class Route { kDefault, kNone, kStandardError, kDebugger };

Route RouteOf(const char* variable, const char* none) {
  const std::string value = detail::Environment(variable);
  if (value.empty()) return Route::kDefault;
  if (value == none) return Route::kNone;
  if (value == "stderr") return Route::kStandardError;
  if (value == "debug") return Route::kDebugger;
  return Route::kDefault;
}

NoticeStyle StyleOf(NoticeKind kind) {
  return kind == NoticeKind::kStatement ? NoticeStyle::kStatement : NoticeStyle::kLibrary;
}

}  // namespace

void SetNoticeSink(NoticeSink sink) { g_sink.store(sink); }

void SetNoticeHandler(TvxNoticeHandler handler, void* context) {
  while (g_handlerWriting.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  g_handlerVersion.fetch_add(1);
  g_handler.store(handler);
  g_handlerContext.store(context);
  g_handlerVersion.fetch_add(1);
  g_handlerWriting.clear(std::memory_order_release);
}

void ShowNotice(NoticeKind kind, const std::string& caption, const std::string& text) {
  if (NoticeSink sink = g_sink.load()) {
    sink(StyleOf(kind), caption, text);
    return;
  }
  void* context = nullptr;
  if (TvxNoticeHandler handler = LoadHandler(&context)) {
    // A library notice's caption is the host's path, which the wide call
    // gives whole; the statement notice's is fixed ASCII.
    const std::string title =
        kind == NoticeKind::kStatement ? caption : detail::HostExecutablePathUtf8();
    handler(static_cast<int>(kind), title.c_str(), detail::Utf8(text).c_str(), context);
    return;
  }
  switch (RouteOf("TOLVEXSTORE_NOTICES", "none")) {
    case Route::kNone:
      return;
    case Route::kStandardError:
      detail::WriteStandardError(caption + ": " + text + "\n");
      return;
    case Route::kDebugger:
      detail::WriteDebugger(detail::Utf8(caption) + ": " + detail::Utf8(text) + "\n");
      return;
    case Route::kDefault:
      detail::PresentNotice(StyleOf(kind), caption, text);
      return;
  }
}

void ShowLibraryNotice(NoticeKind kind, const std::string& text) {
  ShowNotice(kind, HostExecutablePath(), text);
}

// One pass that stops at the first malformed sequence. "caf" followed by C3 A9 is kUtf8; followed
// by a lone E9 it is kAnsi, as E9 announces three bytes and only one is left. An empty path is
// kAscii.
PathEncoding ClassifyPath(std::string_view path) {
  bool ascii = true;
  std::size_t i = 0;
  while (i < path.size()) {
    const auto lead = static_cast<unsigned char>(path[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    ascii = false;
    // Unicode's table of well-formed sequences: the lead byte fixes the
    // length and the range of the second byte, which shuts out overlong
    // forms, surrogates and values above U+10FFFF.
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead == 0xE0) {
      length = 3;
      low = 0xA0;
    } else if (lead == 0xED) {
      length = 3;
      high = 0x9F;
    } else if (lead >= 0xE1 && lead <= 0xEF) {
      length = 3;
    } else if (lead == 0xF0) {
      length = 4;
      low = 0x90;
    } else if (lead >= 0xF1 && lead <= 0xF3) {
      length = 4;
    } else if (lead == 0xF4) {
      length = 4;
      high = 0x8F;
    } else {
      return PathEncoding::kAnsi;
    }
    // Must precede the reads below, which would otherwise run past the end of a truncated
    // sequence.
    if (path.size() - i < length) return PathEncoding::kAnsi;
    const auto second = static_cast<unsigned char>(path[i + 1]);
    if (second < low || second > high) return PathEncoding::kAnsi;
    // Only the second byte has a range that depends on the lead; later ones need just the
    // continuation pattern 10xxxxxx.
    for (std::size_t k = 2; k < length; ++k) {
      if ((static_cast<unsigned char>(path[i + k]) & 0xC0) != 0x80) return PathEncoding::kAnsi;
    }
    i += length;
  }
  return ascii ? PathEncoding::kAscii : PathEncoding::kUtf8;
}

namespace {

void TraceBytes(const char* text, std::size_t size) {
  switch (RouteOf("TOLVEXSTORE_TRACE", "off")) {
    case Route::kNone:
      return;
    case Route::kStandardError:
      detail::WriteStandardError(std::string(text, size));
      return;
    case Route::kDebugger:
      detail::WriteDebugger(detail::Utf8(std::string(text, size)));
      return;
    case Route::kDefault:
      std::fwrite(text, 1, size, stdout);
      return;
  }
}

}  // namespace

void Trace(const char* text) { TraceBytes(text, std::strlen(text)); }

void Trace(const std::string& text) { TraceBytes(text.data(), text.size()); }

}  // namespace tvx::platform
