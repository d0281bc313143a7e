/*
 * Sends a notice either to an installed process-wide sink or, when none is set, to the platform's
 * own PresentNotice, and writes trace text to standard output.
 */
#include "core/platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tvx::platform {
namespace {
std::atomic<NoticeSink> g_sink{nullptr};
}  // namespace

void PresentNotice(NoticeStyle style, const std::string& caption, const std::string& text);

void SetNoticeSink(NoticeSink sink) { g_sink.store(sink); }

void ShowNotice(NoticeStyle style, const std::string& caption, const std::string& text) {
  // Loaded once into a local, so a sink cleared by another thread meanwhile cannot turn the call
  // into one through null.
  if (NoticeSink sink = g_sink.load()) {
    sink(style, caption, text);
    return;
  }
  PresentNotice(style, caption, text);
}

void ShowLibraryNotice(const std::string& text) {
  ShowNotice(NoticeStyle::kLibrary, HostExecutablePath(), text);
}

void Trace(const char* text) { std::fwrite(text, 1, std::strlen(text), stdout); }

void Trace(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace tvx::platform
