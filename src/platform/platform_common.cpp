/*
 * Holds the platform code that is the same everywhere: routing of notices, classification of path
 * bytes and trace output. A notice goes to the installed sink if there is one, otherwise to the
 * PresentNotice of the platform being built.
 */
#include "platform/platform.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace tvx::platform {
namespace {
std::atomic<NoticeSink> g_sink{nullptr};
}  // namespace

// Defined once per platform source and kept out of the header, so that callers go through
// ShowNotice and the sink sees their notices.
void PresentNotice(NoticeStyle style, const std::string& caption, const std::string& text);

void SetNoticeSink(NoticeSink sink) { g_sink.store(sink); }

void ShowNotice(NoticeStyle style, const std::string& caption, const std::string& text) {
  // Loaded once into a local, so a concurrent reset to null cannot fall between the test and the
  // call. A sink just replaced may therefore still receive a notice already under way.
  if (NoticeSink sink = g_sink.load()) {
    sink(style, caption, text);
    return;
  }
  PresentNotice(style, caption, text);
}

void ShowLibraryNotice(const std::string& text) {
  ShowNotice(NoticeStyle::kLibrary, HostExecutablePath(), text);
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

void Trace(const char* text) { std::fwrite(text, 1, std::strlen(text), stdout); }

void Trace(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

}  // namespace tvx::platform
