// The same calls as callers make them without a session ("today") and in a
// session on the file, on the 100 thousand-item file of the families; the
// writes one by one against the same writes in batches of 100. Every call
// asks for another key spread over the file, so a session's page cache
// helps only as far as it would a host's.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "families.h"
#include "generator.h"
#include "registry.h"
#include "support.h"
#include "tolvexstore.h"

namespace bench {
namespace {

// Writes per batch: one call in kBatchSize begins a batch, the last commits
// it, so a call's time is a write's share of the batch, its commit included.
constexpr int kBatchSize = 100;

void Check(const char* function, int answer) {
  if (answer == TVX_DONE) return;
  std::cerr << "bench: " << function << " answered " << answer << "\n";
  std::exit(2);
}

// A file for one side of the comparison, and this thread's session on it
// when it has one: opened at its first call and kept for the process, as a
// host keeps one. The benchmarks and the instruction counts run on the
// thread that registers them.
class File {
 public:
  File(std::string name, bool session) : name_(std::move(name)), session_(session) {}

  const char* path() {
    if (path_.empty()) {
      path_ = WorkingCopy(kFamilyItems, name_);
      if (session_) Check("OpenSession", OpenSession(path_.c_str()));
    }
    return path_.c_str();
  }

  // Around each write: the batches of kBatchSize, in a session.
  void BeforeWrite() {
    if (session_ && written_ == 0) Check("BeginBatch", BeginBatch(path()));
  }
  void AfterWrite() {
    if (!session_ || ++written_ < kBatchSize) return;
    Check("CommitBatch", CommitBatch(path()));
    written_ = 0;
  }

 private:
  std::string name_;
  bool session_;
  std::string path_;
  int written_ = 0;
};

struct Variant {
  const char* name;
  File* file;
};

template <typename Call>
void RegisterBoth(const std::string& call, const Variant (&variants)[2], Call each) {
  for (const Variant& v : variants) {
    File* file = v.file;
    RegisterTimed("Sessions/" + call + "/" + v.name, [file, each] { each(*file); });
  }
}

// A caller's buffer of the export's limit, and the text it holds.
struct Out {
  std::vector<char> bytes = std::vector<char>(TVX_OUTPUT_LIMIT, '\0');
  char* data() { return bytes.data(); }
  std::string str() const { return bytes.data(); }
};

long serial = 0;

std::string Setting(long k) {
  char name[16];
  std::snprintf(name, sizeof name, "setting%02d", Spread(static_cast<int>(k % 50), 50));
  return name;
}

void PropertyValue(File& f, Out& out, long k) {
  GetPropertyValue(out.data(), Setting(k).c_str(), f.path());
}
void ItemById(File& f, Out& out, long k) {
  ItemFromRecordID(out.data(), Spread(static_cast<int>(k % kFamilyItems), kFamilyItems) + 1,
                   f.path(), 0);
}
void Page(File& f, Out& out, long k) {
  std::string owner = OwnerId(Spread(static_cast<int>(k % kOwners), kOwners));
  char contact[] = "contact";
  GetListForContact(out.data(), "root", owner.data(), contact, "", 21, 20, f.path(), 0);
}

struct Read {
  const char* name;
  void (*call)(File&, Out&, long);
};
constexpr Read kReads[] = {{"GetPropertyValue", PropertyValue},
                           {"ItemFromRecordID", ItemById},
                           {"GetListForContact page of 20", Page}};

File readsToday("sessions-reads-today", false);
File readsInSession("sessions-reads-session", true);
File writesToday("sessions-writes-today", false);
File writesInBatches("sessions-writes-batches", true);

}  // namespace

void RegisterSessions() {
  BenchFile(DataDir());
  const Variant reads[2] = {{"today", &readsToday}, {"session", &readsInSession}};
  const Variant writes[2] = {{"today", &writesToday}, {"batch of 100", &writesInBatches}};
  for (const Read& r : kReads) {
    const auto call = r.call;
    RegisterBoth(r.name, reads, [call](File& f) {
      static Out out;
      call(f, out, ++serial);
    });
  }
  RegisterBoth("SetPropertyValue", writes, [](File& f) {
    f.BeforeWrite();
    SetPropertyValue("bench", "a value", f.path());
    f.AfterWrite();
  });
  RegisterBoth("AddLink", writes, [](File& f) {
    Record r = NewItem(DataDir(), ++serial);
    f.BeforeWrite();
    AddLink(f.path(), r.get());
    f.AfterWrite();
  });
  // The item adder alone, without AddLink's look at the local path.
  RegisterBoth("AddDirectory", writes, [](File& f) {
    Record r = NewItem(DataDir(), ++serial);
    f.BeforeWrite();
    AddDirectory(f.path(), r.get());
    f.AfterWrite();
  });
}

void PrepareSessions() {
  // A session answers as the call without one: the same bytes for the same
  // keys.
  for (const Read& r : kReads) {
    for (long k = 0; k < 3; ++k) {
      Out a, b;
      r.call(readsToday, a, k);
      r.call(readsInSession, b, k);
      ExpectSame(std::string("Sessions/") + r.name, a.str(), b.str());
    }
  }
  writesToday.path();
  writesInBatches.path();
}

}  // namespace bench
