// The baselines of the families and the writable arguments that the write
// benchmarks pass, shared with the scale runs.
#pragma once

#include <string>
#include <vector>

namespace bench {

// The families run on the file of this many items.
constexpr int kFamilyItems = 100000;

int BaselineGetMimeTypes(char* out, const char* path);
int BaselineGetPropertyValue(char* out, const char* name, const char* path);
int BaselineSetPropertyValue(const char* name, const char* value, const char* path);
int BaselineItemFromHash(char* out, const char* hash, const char* path, const char* owner);
int BaselineWhatIs(const char* hash, const char* path);
int BaselineGetListForContact(char* out, const char* owner, int firstRow, int rowLimit,
                              const char* path);
int BaselineAddLink(const char* path, char** item);
int BaselineAddContact(const char* path, char** contact);
int BaselineGetSingleContactUser(char* out, const char* owner, const char* user,
                                 const char* guid, const char* path);
int BaselineAddItemToGroup(const char* owner, int item, int group, const char* path);

// An array of writable strings, as callers pass records.
class Record {
 public:
  explicit Record(std::vector<std::string> values);
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> values_;
  std::vector<char*> pointers_;
};

// A new item (a file under dir, which BenchFile makes) and a new contact
// with a new device; serial makes every one different.
Record NewItem(const std::string& dir, long serial);
Record NewContact(long serial);
std::string BenchFile(const std::string& dir);

}  // namespace bench
