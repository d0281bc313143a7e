// Path arguments with non-ASCII names, through the exports. On Windows a host
// spells them in its ANSI code page or in UTF-8, and both spellings name the
// same file; elsewhere a path is its bytes.
#include <string>
#include <vector>

#ifdef _WIN32
#  include <windows.h>
#endif

#include "item_record.h"
#include "support/local_paths.h"
#include "support/store_test.h"
#include "tolvexstore.h"

namespace tvx_test {
namespace {

// What a host sees when it stores a value through one path and reads it
// through that and another: results, values, trace lines and notices.
std::vector<std::string> StoreAndRead(const std::string& writer, const std::string& reader) {
  std::vector<std::string> seen;
  auto c = Capture([&] {
    seen.push_back(std::to_string(SetPropertyValue("Folder", "one", writer.c_str())));
    for (const std::string& db : {writer, reader}) {
      Buffer out(TVX_SHORT_OUTPUT_LIMIT);
      seen.push_back(std::to_string(GetPropertyValue(out.data(), "Folder", db.c_str())));
      seen.push_back(out.str());
    }
  });
  seen.push_back(c.out);
  for (const Notice& n : c.notices) seen.push_back(::testing::PrintToString(n));
  return seen;
}

#ifdef _WIN32

std::string Narrow(const std::wstring& wide, UINT codePage) {
  // Unmappable characters become the code page's default character, as the
  // ...A functions of Windows hand them out.
  const int n = ::WideCharToMultiByte(codePage, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(n > 0 ? n : 1), '\0');
  ::WideCharToMultiByte(codePage, 0, wide.c_str(), -1, bytes.data(), n, nullptr, nullptr);
  bytes.pop_back();
  return bytes;
}

std::wstring Widen(const std::string& ansi) {
  const int n = ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, ansi.c_str(), -1, wide.data(), n);
  wide.pop_back();
  return wide;
}

// A folder or file name and the two spellings of it a host may pass.
struct Name {
  std::wstring wide;
  std::string ansi;
  std::string utf8;
};
Name Spell(const std::wstring& wide) { return {wide, Narrow(wide, CP_ACP), Narrow(wide, CP_UTF8)}; }

class PathSpellingTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(::GetACP(), 1252u) << "the Wine runs set LC_ALL=C.UTF-8 (cmake/Wine.cmake)";
  }
  // Made through the wide functions, independent of the code under test.
  std::wstring MakeFolder(const Name& name) {
    const std::wstring path = Widen(dir_) + L"\\" + name.wide;
    EXPECT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << name.utf8;
    return path;
  }
  static void MakeFileW(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    EXPECT_TRUE(::WriteFile(h, "x", 1, &written, nullptr));
    ::CloseHandle(h);
  }
  static bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  }
};

// e acute, o slash and sharp s: one byte each in code page 1252, two in UTF-8.
const std::wstring kNames[] = {L"caf\u00e9", L"\u00f8re", L"gro\u00df"};

TEST_F(PathSpellingTest, DatabaseInANonAsciiFolderWorksAsAnAsciiOne) {
  const std::string ascii = NewDatabase("ascii.db");
  const std::vector<std::string> expected = StoreAndRead(ascii, ascii);
  ASSERT_EQ(std::vector<std::string>(expected.begin(), expected.begin() + 5),
            (std::vector<std::string>{"1", "0", "one", "0", "one"}));

  for (const std::wstring& wide : kNames) {
    const Name name = Spell(wide);
    ASSERT_EQ(name.ansi.size(), name.wide.size()) << name.utf8;
    ASSERT_EQ(name.utf8.size(), name.wide.size() + 1) << name.utf8;
    const std::wstring folder = MakeFolder(name);
    // The schema goes in under the name SQLite itself takes.
    tvx_test::Exec(Path(name.utf8 + "\\p.db"), SchemaSql());
    const std::string ansiDb = Path(name.ansi + "\\p.db");
    const std::string utf8Db = Path(name.utf8 + "\\p.db");
    EXPECT_EQ(StoreAndRead(ansiDb, utf8Db), expected) << name.utf8;
    // Again the other way round: one file, whichever spelling wrote to it.
    std::vector<std::string> again = StoreAndRead(utf8Db, ansiDb);
    EXPECT_EQ(again[0], "2") << name.utf8;
    EXPECT_EQ(again[2], "oneone") << name.utf8;
    EXPECT_EQ(again[4], "oneone") << name.utf8;
    EXPECT_TRUE(Exists(folder + L"\\p.db"));
  }
}

TEST_F(PathSpellingTest, NoticesKeepTheCallersBytes) {
  const Name name = Spell(kNames[0]);
  MakeFolder(name);
  for (const std::string& spelling : {name.ansi, name.utf8}) {
    const std::string db = Path(spelling + "\\missing\\x.db");
    ItemRecord item = Item("alice", "h", dir_, "1");
    int r = 0;
    auto c = Capture([&] { r = AddDirectory(db.c_str(), item.get()); });
    EXPECT_EQ(r, -8);
    EXPECT_EQ(c.notices,
              std::vector<Notice>{LibraryNotice("Could not open " + db +
                                                " Last Error Was: unable to open database file")});
  }
}

TEST_F(PathSpellingTest, AddLinkFindsFilesAndFoldersInBothSpellings) {
  Rows stored;
  for (const std::wstring& wide : kNames) {
    const Name folder = Spell(wide);
    const Name file = Spell(wide + L".txt");
    MakeFileW(MakeFolder(folder) + L"\\" + file.wide);
    for (const auto& [dirName, fileName] :
         {std::pair{folder.ansi, file.ansi}, std::pair{folder.utf8, file.utf8}}) {
      const std::string dirPath = Path(dirName);
      ItemRecord dirItem = Item("alice", dirPath, dirPath, "1");
      int r = 0;
      auto c = Capture([&] { r = AddLink(db_.c_str(), dirItem.get()); });
      EXPECT_GT(r, 0) << dirPath;
      EXPECT_EQ(c.out.rfind("AddLink\nAddDirectory\n", 0), 0u) << "a plain directory: " << dirPath;

      const std::string filePath = dirPath + "\\" + fileName;
      ItemRecord fileItem = Item("alice", filePath, filePath);
      c = Capture([&] { r = AddLink(db_.c_str(), fileItem.get()); });
      EXPECT_GT(r, 0) << filePath;
      EXPECT_EQ(c.out.rfind("AddLink\nCheckHashAndUserAlreadyExists\n", 0), 0u)
          << "a readable file: " << filePath;
      stored.push_back({dirPath});
      stored.push_back({filePath});
    }
  }
  // As the caller spelled them.
  EXPECT_EQ(Select("SELECT LocalPath FROM Items ORDER BY ID"), stored);
}

TEST_F(PathSpellingTest, TheLengthLimitCountsCharacters) {
  // Folders of 60 e-acutes each (120 bytes in UTF-8), then the file.
  const Name part = Spell(std::wstring(60, L'\u00e9'));
  std::wstring wideDir = Widen(dir_);
  std::string utf8 = dir_;
  while (wideDir.size() + 1 + part.wide.size() < 240) {
    wideDir += L"\\" + part.wide;
    utf8 += "\\" + part.utf8;
    ASSERT_TRUE(::CreateDirectoryW(wideDir.c_str(), nullptr));
  }
  for (const std::size_t length : {259, 260}) {
    const std::size_t nameLength = length - wideDir.size() - 1;
    const std::wstring widePath = wideDir + L"\\" + std::wstring(nameLength, L'f');
    MakeFileW(widePath);
    const std::string path = utf8 + "\\" + std::string(nameLength, 'f');
    ASSERT_GT(path.size(), 260u);
    ItemRecord item = Item("alice", std::to_string(length), path);
    EXPECT_EQ(AddLink(db_.c_str(), item.get()), length < 260 ? 1 : -3) << length;
  }
}

TEST_F(PathSpellingTest, NamesThatWorkedBeforeKeepWorking) {
  // SQLite used to get the ANSI bytes, and it puts U+FFFD where they are no
  // UTF-8: a database it made so stays in use.
  const std::string ansiDb = Path("caf\xe9.db");
  tvx_test::Exec(ansiDb, SchemaSql() +
                             "INSERT INTO AppProperties (Name, Value) VALUES "
                             "('Folder', 'before');");
  ASSERT_TRUE(Exists(Widen(dir_) + L"\\caf\ufffd.db"));
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  EXPECT_EQ(SetPropertyValue("Folder", "after", ansiDb.c_str()), 2);
  EXPECT_EQ(GetPropertyValue(out.data(), "Folder", ansiDb.c_str()), 0);
  EXPECT_EQ(out.str(), "beforeafter");
  EXPECT_FALSE(Exists(Widen(dir_) + L"\\caf\u00e9.db"));
  // Until the right name exists.
  tvx_test::Exec(Path("caf\xc3\xa9.db"), SchemaSql());
  EXPECT_EQ(GetPropertyValue(out.data(), "Folder", ansiDb.c_str()), 0);
  EXPECT_EQ(out.str(), "");

  // The ...A functions used to read LocalPath in the ANSI code page, also
  // where it is UTF-8: the file they name so is still found.
  const std::string bytes = Path("caf\xc3\xa9");
  MakeFileW(Widen(bytes));
  ItemRecord file = Item("alice", "h1", bytes);
  int r = 0;
  auto c = Capture([&] { r = AddLink(db_.c_str(), file.get()); });
  EXPECT_EQ(r, 1);
  EXPECT_EQ(c.out.rfind("AddLink\nCheckHashAndUserAlreadyExists\n", 0), 0u) << c.out;
  // Until the UTF-8 reading names something.
  MakeFolder(Spell(L"caf\u00e9"));
  ItemRecord dir = Item("alice", "h2", bytes, "1");
  c = Capture([&] { r = AddLink(db_.c_str(), dir.get()); });
  EXPECT_EQ(r, 2);
  EXPECT_EQ(c.out.rfind("AddLink\nAddDirectory\n", 0), 0u) << c.out;
}

TEST_F(PathSpellingTest, ACharacterTheCodePageLacksFailsInItsAnsiSpelling) {
  // Cyrillic Zhe: the ...A functions give '?' for it, which no name holds.
  const Name name = Spell(L"\u0416urnal");
  ASSERT_EQ(name.ansi, "?urnal");
  const std::wstring folder = MakeFolder(name);
  MakeFileW(folder + L"\\f.txt");
  tvx_test::Exec(Path(name.utf8 + "\\p.db"), SchemaSql());

  // As a missing folder fails today, and nothing is made.
  const std::string missing = Path("missing\\p.db");
  const std::string ansiDb = Path(name.ansi + "\\p.db");
  EXPECT_EQ(StoreAndRead(ansiDb, ansiDb), StoreAndRead(missing, missing));
  for (const std::string& path : {Path(name.ansi), Path(name.ansi + "\\f.txt")}) {
    ItemRecord item = Item("alice", path, path);
    int r = 0;
    auto c = Capture([&] { r = AddLink(db_.c_str(), item.get()); });
    EXPECT_EQ(r, -3) << path;
    EXPECT_TRUE(c.notices.empty()) << path;
  }
  EXPECT_EQ(Select("SELECT COUNT(*) FROM Items"), Rows{{"0"}});

  // Its UTF-8 spelling names it.
  const std::string utf8Db = Path(name.utf8 + "\\p.db");
  EXPECT_EQ(StoreAndRead(utf8Db, utf8Db)[2], "one");
  ItemRecord item = Item("alice", "h", Path(name.utf8 + "\\f.txt"));
  EXPECT_EQ(AddLink(db_.c_str(), item.get()), 1);
}

#else

class PathBytesTest : public StoreTest {};

TEST_F(PathBytesTest, EachSpellingIsItsOwnName) {
  // e acute in code page 1252 and in UTF-8: two folders here.
  const std::string latin = Path("caf\xe9");
  const std::string utf8 = Path("caf\xc3\xa9");
  MakeDirectory(latin);
  MakeDirectory(utf8);
  const std::string latinDb = NewDatabase("caf\xe9/p.db");
  const std::string utf8Db = NewDatabase("caf\xc3\xa9/p.db");
  const std::string ascii = NewDatabase("ascii.db");
  EXPECT_EQ(StoreAndRead(latinDb, latinDb), StoreAndRead(ascii, ascii));
  Buffer out(TVX_SHORT_OUTPUT_LIMIT);
  EXPECT_EQ(GetPropertyValue(out.data(), "Folder", utf8Db.c_str()), 0);
  EXPECT_EQ(out.str(), "");

  MakeFile(latin + "/f.txt");
  ItemRecord item = Item("alice", "h", latin + "/f.txt");
  EXPECT_EQ(AddLink(db_.c_str(), item.get()), 1);
  ItemRecord other = Item("alice", "h2", utf8 + "/f.txt");
  EXPECT_EQ(AddLink(db_.c_str(), other.get()), -3);
}

#endif

}  // namespace
}  // namespace tvx_test
