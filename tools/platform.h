// What the tool does differently on POSIX systems and on Windows, in one
// place: platform_posix.cpp and platform_win32.cpp. Everything else is
// written once, for both.
//
// Text is UTF-8 throughout the tool. A path is read once from the command
// line as UTF-8 and turned into a std::filesystem::path only by Path(), so
// std::filesystem, the engine and the library all get the same name.
#pragma once

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace tvxtool {

inline std::filesystem::path Path(const std::string& utf8) { return std::filesystem::u8path(utf8); }
inline std::string Utf8(const std::filesystem::path& path) { return path.u8string(); }

namespace platform {

// Sets up the process before anything is printed: on Windows, standard
// output and error carry UTF-8 bytes with LF line ends, a console is written
// in UTF-16 so that every character shows, and the library's notices go to
// standard error as on POSIX systems, never to a message box.
void PrepareProcess();

// The processor this build of the tool runs on, and the system: "x86_64
// (Linux)".
std::string Architecture();

// The command line as UTF-8 words, the program's name first. On Windows it
// comes from the UTF-16 command line, not from argv.
std::vector<std::string> Arguments(int argc, char** argv);

// The folder of the running executable; empty when it cannot be found.
std::filesystem::path ToolDirectory();

// t broken down as UTC.
std::tm UtcTime(std::time_t t);

// Last modification and creation times; creation is the modification time
// where the file system keeps no birth time. False when the file has no
// status.
bool FileTimes(const std::filesystem::path& path, std::time_t* modified, std::time_t* created);

// Opens a file for reading bytes; nullptr with errno set when it cannot.
std::FILE* OpenForReading(const std::filesystem::path& path);

// Whether standard output is a terminal that takes the progress bar's
// control codes, and its width in columns (80 when it cannot be told).
bool OutputIsTerminal();
int TerminalWidth();

// Points the descriptor of standard output at the null device, so that the
// library's trace lines go nowhere; returns what RestoreOutput takes back,
// or -1 when nothing was moved.
int HideOutput();
void RestoreOutput(int saved);

}  // namespace platform
}  // namespace tvxtool
