// What the tool does differently on POSIX systems and on Windows, in one
// place: platform_posix.cpp and platform_win32.cpp. Everything else is
// written once, for both.
//
// Text is UTF-8 throughout the tool. A path is read once from the command
// line as UTF-8 and turned into a std::filesystem::path only by Path(), so
// std::filesystem, the engine and the library all get the same name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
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

// What the system says of an open file, taken on its handle.
struct FileState {
  bool regular = false;   // a plain file: no folder, pipe, device or socket
  const char* kind = "";  // what it is when not regular: "a named pipe", ...
  std::uintmax_t size = 0;
  std::int64_t stamp = 0;  // last modification at the finest resolution kept; only compared
  std::time_t modified = 0;
  std::time_t created = 0;  // the modification time where no birth time is kept
};

// A file opened to be read through. The open never waits (a named pipe or a
// device put in a listed file's place does not hold the tool), and what it
// is comes from the handle, never again from its name.
class InputFile {
 public:
  InputFile();
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Each false with the system's reason; State and Read only after Open succeeded.
  bool Open(const std::filesystem::path& path, std::string* error);
  bool State(FileState* state, std::string* error) const;
  // Up to size bytes; *count is 0 only at the end.
  bool Read(void* buffer, std::size_t size, std::size_t* count, std::string* error);

 private:
  struct Handle;  // the system's own, closed with it
  std::unique_ptr<Handle> handle_;
};

// How the library counts a path against its limit of 260: the length of
// Path()'s native form is in these units.
extern const char kPathUnits[];

// The longest folder path, in those units, that the tool lists: Windows
// lists no folder of MAX_PATH or more through the calls the tool makes (and
// 64-bit Wine then lists another folder in its place); elsewhere any.
extern const std::size_t kListablePathLimit;

// A file name as names compare on this system: its UTF-8 bytes, folded to
// one letter case on Windows.
std::string NameKey(const std::filesystem::path& name);

// An environment variable's value as UTF-8; empty when it is not set.
std::string Environment(const char* name);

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
