// A progress bar redrawn in place on a terminal. Off a terminal it draws
// nothing, and the commands print plain lines instead.
#pragma once

#include <chrono>
#include <ostream>
#include <string>
#include <string_view>

namespace tvxtool {

// Whether standard output is a terminal.
bool OnTerminal();

// Text as a terminal can show it without acting on it: control characters
// (C0, DEL and C1) escaped as \xHH or \u00HH, everything else as it is.
std::string Printable(std::string_view text);

// A duration as the commands report it: "1.25 s".
std::string Seconds(std::chrono::steady_clock::duration d);

class ProgressBar {
 public:
  // Draws only when on is true; commands pass whether their output is a
  // terminal and the user did not ask for plain lines.
  ProgressBar(bool on, std::ostream& out) : on_(on), out_(out) {}

  bool on() const { return on_; }

  // The share of the work done (0 to 1) and what follows the percentage.
  // Redrawn at most every 100 ms, unless now.
  void Show(double done, const std::string& label, bool now = false);

  // A line above the bar; the bar comes back at once. The label and the
  // lines are shown Printable.
  void Line(const std::string& text);

  // The last state shown (or the one given), and the bar's line ended.
  void Finish();
  void Finish(double done, const std::string& label);

 private:
  void Draw();

  bool on_;
  std::ostream& out_;
  double done_ = 0;
  std::string label_;
  std::chrono::steady_clock::time_point last_{};
};

}  // namespace tvxtool
