/*
 * Rewrites one terminal line in place to show a share of work and a label. Show stores both before
 * it decides whether to draw, so a later Line or Finish redraws the newest state even when the
 * throttle held it back. With the bar off, Line alone still writes.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "platform.h"

namespace tvxtool {

bool OnTerminal() { return platform::OutputIsTerminal(); }

std::string Printable(std::string_view text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (std::size_t k = 0; k < text.size(); ++k) {
    // Unsigned, since a negative char would pass the test for less than 0x20 and give a negative
    // index: UTF-8 bytes would be escaped too.
    const auto c = static_cast<unsigned char>(text[k]);
    if (c < 0x20 || c == 0x7f) {
      out.append("\\x").push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 15]);
    } else if (c == 0xc2 && k + 1 < text.size() &&
               static_cast<unsigned char>(text[k + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[k + 1]) <= 0x9f) {
      // U+0080 to U+009F in UTF-8; some terminals take U+009B for ESC [.
      const auto low = static_cast<unsigned char>(text[++k]);
      out.append("\\u00").push_back(kDigits[low >> 4]);
      out.push_back(kDigits[low & 15]);
    } else {
      out.push_back(text[k]);
    }
  }
  return out;
}

std::string Seconds(std::chrono::steady_clock::duration d) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(2) << std::chrono::duration<double>(d).count() << " s";
  return s.str();
}

void ProgressBar::Show(double done, const std::string& label, bool now) {
  done_ = done;
  label_ = label;
  if (!on_) return;
  const auto t = std::chrono::steady_clock::now();
  if (!now && t - last_ < std::chrono::milliseconds(100)) return;
  last_ = t;
  Draw();
}

void ProgressBar::Line(const std::string& text) {
  if (on_) out_ << "\r\x1b[K";
  out_ << Printable(text) << '\n';
  if (on_) Draw();
}

void ProgressBar::Finish() {
  if (!on_) return;
  Draw();
  out_ << '\n';
}

void ProgressBar::Finish(double done, const std::string& label) {
  done_ = done;
  label_ = label;
  Finish();
}

void ProgressBar::Draw() {
  constexpr int kBar = 30;
  // The clamp keeps both string lengths from going negative when done_ leaves 0 to 1; 0.5 gives 15
  // marks and 15 dots.
  const int filled = std::clamp(static_cast<int>(std::lround(done_ * kBar)), 0, kBar);
  std::string line = "[" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] " +
                     std::to_string(std::lround(done_ * 100)) + "%  " + Printable(label_);
  // One column stays free: if the line wrapped, \r and the erase would reach its last row only.
  const std::size_t width = static_cast<std::size_t>(platform::TerminalWidth() - 1);
  if (line.size() > width) line.resize(width);
  out_ << "\r\x1b[K" << line << std::flush;
}

}  // namespace tvxtool
