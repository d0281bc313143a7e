/*
 * Gives the benchmarks their database files and a report channel that outlives the silencing of
 * standard output. The file helpers build on one another: CreateDatabase and WorkingCopy first
 * remove what an earlier run left, then run a script or copy a cached file, and a failure there
 * ends the process with status 2. The report stream and its descriptor are globals that start at
 * standard error. SendStdoutToNull switches both, so it has to run before a caller keeps either
 * one.
 */
#include "support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>

#include "generator.h"

namespace bench {
namespace {

// An unbuffered stream over a file descriptor: the saved standard output.
class FdBuf : public std::streambuf {
 public:
  explicit FdBuf(int fd) : fd_(fd) {}

 protected:
  int_type overflow(int_type c) override {
    // An eof argument carries no character to write, and not_eof turns it into a value that does
    // not signal failure.
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    char ch = static_cast<char>(c);
    return WriteAll(&ch, 1) ? c : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    return WriteAll(s, static_cast<std::size_t>(n)) ? n : 0;
  }

 private:
  bool WriteAll(const char* p, std::size_t n) {
    while (n > 0) {
      // write may take only part of the data: if 4 of 10 bytes go out, the next round starts at p
      // + 4 with 6 left.
      ssize_t w = ::write(fd_, p, n);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  }
  int fd_;
};

std::ostream* g_report = &std::cerr;
int g_reportFd = STDERR_FILENO;

[[noreturn]] void Die(const std::string& what) {
  std::cerr << "bench: " << what << "\n";
  std::exit(2);
}

}  // namespace

void SendStdoutToNull() {
  // Text still in the stdio buffer has to leave first, or it would end up in /dev/null after the
  // switch.
  std::fflush(stdout);
  const int saved = ::dup(STDOUT_FILENO);
  const int null = ::open("/dev/null", O_WRONLY);
  if (saved < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) Die("cannot redirect stdout");
  ::close(null);
  g_reportFd = saved;
  // Static, because g_report keeps pointing at the stream after this function returns.
  static FdBuf buf(saved);
  static std::ostream report(&buf);
  g_report = &report;
}

std::ostream& Report() { return *g_report; }
int ReportFd() { return g_reportFd; }

std::string SchemaSql() {
  std::ifstream in(TVX_SCHEMA_PATH, std::ios::binary);
  if (!in) Die(std::string("cannot read ") + TVX_SCHEMA_PATH);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string DataDir() { return TVX_BENCH_DATA_DIR; }

void ExecOrDie(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errmsg(db);
    sqlite3_free(error);
    Die(message + " in: " + sql.substr(0, 200));
  }
}

void ExecOrDie(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) Die("cannot open " + path);
  ExecOrDie(db, sql);
  sqlite3_close(db);
}

void RemoveDatabase(const std::string& path) {
  // A -wal or -journal left beside a new file of the same name could be taken by SQLite for that
  // file's own and replayed into it. Files that do not exist are passed over.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::remove((path + suffix).c_str());
  }
}

void CopyFileOrDie(const std::string& from, const std::string& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) Die("cannot copy " + from + " to " + to + ": " + ec.message());
}

void CreateDatabase(const std::string& path, const std::string& schemaSql) {
  RemoveDatabase(path);
  ExecOrDie(path, schemaSql);
}

std::string JournalMode(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  std::string mode;
  sqlite3_open(path.c_str(), &db);
  if (sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    mode = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return mode;
}

std::string WorkingCopy(int items, const std::string& name) {
  const std::string from = ScaleDatabase(items);
  const std::string to = DataDir() + "/work-" + name + ".db";
  RemoveDatabase(to);
  CopyFileOrDie(from, to);
  return to;
}

}  // namespace bench
