// Every export on files that are not a usable database: a directory that
// does not exist, an empty file, random bytes, a truncated database and a
// file the process may only read. No crash, a documented answer, nothing
// written past the caller's buffer, and nothing written to the bad file.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "reliability/reliability_test.h"

namespace tvx_test::rel {
namespace {

class BadFileTest : public ReliabilityTest, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    ReliabilityTest::SetUp();
    Seed("DELETE");
  }

  // A file named as the seed, in a directory of its own.
  std::string Place(const std::string& kind, const std::string& bytes) {
    const std::string dir = Path(kind);
    ::mkdir(dir.c_str(), 0755);
    const std::string db = dir + "/tolvex1.dat";
    std::ofstream(db, std::ios::binary) << bytes;
    return db;
  }

  // One call on the file: documented answer, sound buffer; the file's bytes
  // are unchanged when keep is set.
  Outcome CallOn(const Export& e, const std::string& db, bool keep) {
    const std::string before = ReadFile(db);
    GuardedBuffer buffer(BufferSize(e));
    Call c = MakeCall(e, db, buffer.data());
    const Outcome o = rel::Run(e, c);
    EXPECT_TRUE(Documented(e, c, o.result)) << "result " << o.result;
    ExpectBufferSound(e, o.result, buffer);
    if (keep) {
      EXPECT_TRUE(ReadFile(db) == before) << "the bad file was written";
    }
    return o;
  }
};

TEST_P(BadFileTest, NoDatabaseToUse) {
  const Export& e = Find(GetParam());
  const std::string seedBytes = ReadFile(seed_);

  // Test works on "tolvex1.dat" of the current directory, which always exists.
  if (!e.usesCwd) {
    SCOPED_TRACE("directory that does not exist");
    CallOn(e, Path("missing/tolvex1.dat"), false);
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
  }
  {
    SCOPED_TRACE("empty file");
    CallOn(e, Place("empty", ""), true);
  }
  {
    SCOPED_TRACE("random bytes");
    std::mt19937 random(7);
    std::string noise(3 * 4096, '\0');
    for (char& ch : noise) ch = static_cast<char>(random());
    CallOn(e, Place("noise", noise), true);
  }
  for (std::size_t cut : {std::size_t{100}, std::size_t{4096}, seedBytes.size() / 2,
                          seedBytes.size() - 4096}) {
    SCOPED_TRACE("database cut to " + std::to_string(cut) + " bytes");
    CallOn(e, Place("cut" + std::to_string(cut), seedBytes.substr(0, cut)), false);
  }
}

// A database the process may read but not write: readers answer as on a
// writable copy, writers fail as documented and leave the file as it was.
// Root writes whatever the mode bits say, so then the calls run in a child
// that has become an unprivileged user.
TEST_P(BadFileTest, ReadOnlyDatabase) {
  const Export& e = Find(GetParam());
  GuardedBuffer buffer(BufferSize(e));
  Call writable = MakeCall(e, FreshCopy(), buffer.data());
  const Outcome reference = rel::Run(e, writable);
  const std::string referenceText = buffer.str();

  const std::string dir = Path("readonly");
  ::mkdir(dir.c_str(), 0755);
  const std::string db = dir + "/tolvex1.dat";
  std::filesystem::copy_file(seed_, db);
  std::filesystem::copy_file(Path("work/file.txt"), dir + "/file.txt");
  ::mkdir((dir + "/folder").c_str(), 0755);
  ::chmod(db.c_str(), 0444);
  ::chmod(dir_.c_str(), 0755);
  const std::string before = ReadFile(db);

  struct Answer {
    int result;
    int notices;
    char text[64];
  } answer{};
  if (::geteuid() != 0) {
    buffer.Refill();
    Call c = MakeCall(e, db, buffer.data());
    const Outcome o = rel::Run(e, c);
    answer = {o.result, o.notices, {}};
    std::snprintf(answer.text, sizeof answer.text, "%s", buffer.str().c_str());
  } else {
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user nobody to drop root privileges to";
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipeFds[0]);
      if (::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
          ::setuid(nobody->pw_uid) != 0) {
        ::_exit(2);
      }
      // The child never returns into the test runner: whatever happens
      // ends in _exit with a code the parent explains.
      try {
        buffer.Refill();
        Call c = MakeCall(e, db, buffer.data());
        const Outcome o = rel::Run(e, c);
        Answer a{o.result, o.notices, {}};
        std::snprintf(a.text, sizeof a.text, "%s", buffer.str().c_str());
        const bool sound = e.out == Out::kNone ? buffer.Untouched()
                                               : (buffer.Terminated() || buffer.Untouched());
        if (::write(pipeFds[1], &a, sizeof a) != sizeof a) ::_exit(3);
        ::_exit(sound ? 0 : 4);
      } catch (const std::exception& ex) {
        std::fprintf(stderr, "unprivileged call: %s\n", ex.what());
        ::_exit(5);
      } catch (...) {
        ::_exit(5);
      }
    }
    ::close(pipeFds[1]);
    const ssize_t got = ::read(pipeFds[0], &answer, sizeof answer);
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "the unprivileged call crashed";
    if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot become user nobody";
    ASSERT_NE(WEXITSTATUS(status), 3) << "the unprivileged child could not report its answer";
    ASSERT_NE(WEXITSTATUS(status), 5) << "the unprivileged call failed (see its message above)";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "buffer left unsound";
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer));
  }

  EXPECT_TRUE(ReadFile(db) == before) << "the read-only file was written";
  EXPECT_TRUE(Documented(e, writable, answer.result)) << answer.result;
  if (e.wrote) {
    EXPECT_FALSE(e.wrote(answer.result, writable)) << "a write to a read-only file reported done";
  }
  if (e.writes.empty()) {
    EXPECT_EQ(answer.result, reference.result);
    EXPECT_EQ(std::string(answer.text), referenceText.substr(0, sizeof answer.text - 1));
    EXPECT_EQ(answer.notices, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Exports, BadFileTest, ::testing::ValuesIn(ExportNames()), ParamName);

}  // namespace
}  // namespace tvx_test::rel
