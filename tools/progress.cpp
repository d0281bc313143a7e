/*
 * Redraws one terminal line in place. Show, Line and Finish draw through Draw, which works from
 * the stored share and label; Finish comes last, because Draw leaves the cursor on the bar's line.
 */
#include "progress.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "platform.h"

namespace tvxtool {

bool OnTerminal() { return platform::OutputIsTerminal(); }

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
  // A skipped redraw loses nothing: the state is already stored, and Finish draws it.
  if (!now && t - last_ < std::chrono::milliseconds(100)) return;
  last_ = t;
  Draw();
}

void ProgressBar::Line(const std::string& text) {
  if (on_) out_ << "\r\x1b[K";
  out_ << text << '\n';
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
  // A share of 0.5 gives 15 marks and 15 dots; the clamp keeps both lengths from going negative.
  const int filled = std::clamp(static_cast<int>(std::lround(done_ * kBar)), 0, kBar);
  std::string line = "[" + std::string(filled, '#') + std::string(kBar - filled, '.') + "] " +
                     std::to_string(std::lround(done_ * 100)) + "%  " + label_;
  // One column stays free so that the line does not wrap, which a carriage return could not undo.
  const std::size_t width = static_cast<std::size_t>(platform::TerminalWidth() - 1);
  if (line.size() > width) line.resize(width);
  out_ << "\r\x1b[K" << line << std::flush;
}

}  // namespace tvxtool
