// The built shared library, loaded the way a host loads it: by path, with
// every export looked up by its plain name and called through its C type.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

std::vector<std::string> ExportNames() {
  std::vector<std::string> names;
  std::ifstream in(TVX_EXPORTS_LIST);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != '#') names.push_back(line);
  }
  return names;
}

class SharedLibraryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    handle_ = dlopen(TVX_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
  }
  void TearDown() override {
    if (handle_ != nullptr) dlclose(handle_);
    StoreTest::TearDown();
  }
  template <typename F>
  F* Fn(const char* name) {
    void* p = dlsym(handle_, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F*>(p);
  }
  void* handle_ = nullptr;
};

// Standard error of the call: where the library's own notices go here.
std::string CaptureStderr(const std::function<void()>& fn) {
  char name[] = "/tmp/tvx-stderr-XXXXXX";
  int fd = mkstemp(name);
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  fn();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::string text = ReadFile(name);
  unlink(name);
  return text;
}

TEST_F(SharedLibraryTest, EveryListedNameResolves) {
  const auto names = ExportNames();
  ASSERT_FALSE(names.empty());
  for (const auto& name : names) EXPECT_NE(dlsym(handle_, name.c_str()), nullptr) << name;
  EXPECT_EQ(dlsym(handle_, "QueryToText"), nullptr) << "internals stay hidden";
}

TEST_F(SharedLibraryTest, SizeQueryRoundTrip) {
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  auto mimes = Fn<decltype(GetMimeTypes)>("GetMimeTypes");
  Exec("INSERT INTO MimeTypes VALUES ('bin', '" + std::string(12000, 'b') + "')");
  std::vector<char> small(TVX_OUTPUT_LIMIT, '#');
  int needed = 0;
  auto c = Capture([&] { needed = mimes(small.data(), db_.c_str(), 0); });
  EXPECT_EQ(c.out, "GetMimeTypes\n" + kStmtLines + kDbLines);
  ASSERT_EQ(needed, 4 + 3 + 1 + 12000);
  std::vector<char> big(static_cast<std::size_t>(needed) + 1);
  EXPECT_EQ(mimes(big.data(), db_.c_str(), 1), 0);
  EXPECT_EQ(std::string(big.data()), "2" HS "1" HS "bin" FS + std::string(12000, 'b'));
  EXPECT_EQ(set("k", "v", db_.c_str()), 1);
}

TEST_F(SharedLibraryTest, NoticesGoToStandardErrorAsOneLine) {
  auto set = Fn<decltype(SetPropertyValue)>("SetPropertyValue");
  const std::string bare = DatabaseFrom("CREATE TABLE Other (X)", "bare.db");
  int r = -1;
  std::string err = CaptureStderr([&] { Capture([&] { r = set("a", "b", bare.c_str()); }); });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(err,
            "CSqlStatement::Execute : SQLITE_MISUSE CSqlStatement::Execute  SQL: INSERT INTO "
            "AppProperties (Name, Value) VALUES (?1, ?2)\n");
}

TEST_F(SharedLibraryTest, FrameExportsDoNothingVisible) {
  auto free_mem = Fn<decltype(FreeLibraryMem)>("FreeLibraryMem");
  auto embedded = Fn<decltype(TestEmbeddedDB)>("TestEmbeddedDB");
  std::string err;
  auto c = Capture([&] {
    err = CaptureStderr([&] {
      free_mem(nullptr);
      embedded();
    });
  });
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace tvx_test
