// A client process for the stress test. Two commands:
//
//   work DB WRITER THREADS ROUNDS FILE REPORT
//     THREADS threads each run ROUNDS rounds of writes (AddLink, SetThumbNail,
//     AddGroup, AddItemToGroup, AddContact, SetPropertyValue) and reads of
//     what they wrote, every key unique to writer, thread and round. The
//     report says how many calls ran, which answers were wrong and how many
//     notices were shown.
//
//   hold DB SECONDS BEGIN
//     Opens DB, starts a write transaction with BEGIN (IMMEDIATE or
//     EXCLUSIVE) and a write, prints "held", keeps it for SECONDS seconds,
//     commits and prints "released".
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "reliability/base64.h"
#include "tolvexstore.h"

namespace {

std::atomic<long> g_calls{0};
std::atomic<long> g_notices{0};
std::atomic<long> g_noWaitBusy{0};
std::mutex g_failuresMutex;
std::vector<std::string> g_failures;

void CountNotice(tvx::platform::NoticeStyle, const std::string&, const std::string& text) {
  ++g_notices;
  std::lock_guard<std::mutex> lock(g_failuresMutex);
  g_failures.push_back("notice: " + text.substr(0, 200));
}

void Fail(const std::string& what) {
  std::lock_guard<std::mutex> lock(g_failuresMutex);
  g_failures.push_back(what);
}

// Writable copies of strings, for the exports that take char* or char**.
struct Strings {
  explicit Strings(std::initializer_list<std::string> values) : held(values) {
    for (std::string& s : held) pointers.push_back(s.data());
  }
  char** data() { return pointers.data(); }
  char* operator[](std::size_t k) { return pointers[k]; }
  std::vector<std::string> held;
  std::vector<char*> pointers;
};

// A listing through the size query: flag 0, and when it does not fit, once
// more with flag 1 and room to spare (the text is built again and may have
// grown in between).
bool Listing(const std::function<int(char*, int)>& call, std::string* text) {
  std::vector<char> buffer(TVX_OUTPUT_LIMIT);
  int r = call(buffer.data(), 0);
  ++g_calls;
  if (r > 0) {
    buffer.assign(static_cast<std::size_t>(r) + (1u << 20), '\0');
    r = call(buffer.data(), 1);
    ++g_calls;
  }
  *text = buffer.data();
  return r == 0;
}

void Round(const std::string& db, const std::string& file, const std::string& tag) {
  const char* path = db.c_str();
  auto check = [&tag](bool ok, const std::string& what) {
    if (!ok) Fail(tag + ": " + what);
    ++g_calls;
  };

  Strings item({"Stress", "1", file, "hash-" + tag, "name-" + tag, "0", "", "2024-01-01",
                "2024-01-01", "12", "comment " + tag, "", "0"});
  const int itemId = AddLink(path, item.data());
  check(itemId > 0, "AddLink " + std::to_string(itemId));
  const std::string image = "image of " + tag;
  SetThumbNail(path, itemId, image.data(), static_cast<int>(image.size()));
  ++g_calls;
  Strings group({"Stress", "group-" + tag});
  const int groupId = AddGroup(path, group.data());
  check(groupId > 0, "AddGroup " + std::to_string(groupId));
  Strings owner({"Stress"});
  const int linkId = AddItemToGroup(owner[0], itemId, groupId, path);
  check(linkId > 0, "AddItemToGroup " + std::to_string(linkId));
  Strings contact({"Stress", "Name " + tag, "User-" + tag, "tws", "mail-" + tag + "@example.org",
                   "0", "status-" + tag, "key", "guid-" + tag, "192.0.2.1", "4000", "192.0.2.2",
                   "4001", "2024-01-01", "1", "1", "10.0.0.1", "device " + tag});
  const int contactId = AddContact(path, contact.data());
  check(contactId > 0, "AddContact " + std::to_string(contactId));
  const int propertyId =
      SetPropertyValue(("prop-" + tag).c_str(), ("value-" + tag).c_str(), path);
  check(propertyId > 0, "SetPropertyValue " + std::to_string(propertyId));

  // Reads of what this round wrote, and listings over everything.
  std::vector<char> out(TVX_OUTPUT_LIMIT);
  int r = GetPropertyValue(out.data(), ("prop-" + tag).c_str(), path);
  check(r == 0 && out.data() == "value-" + tag, "GetPropertyValue " + std::string(out.data()));
  r = ItemFromHash(out.data(), ("hash-" + tag).c_str(), path, owner[0], 0);
  check(r == 0 && std::strstr(out.data(), ("comment " + tag).c_str()) != nullptr,
        "ItemFromHash " + std::string(out.data()).substr(0, 80));
  r = WhatIsID(itemId, path);
  check(r == 0, "WhatIsID " + std::to_string(r));
  Strings who({"Stress", "User-" + tag});
  r = GetContactStatus(out.data(), who[0], who[1], path, 0);
  check(r == 0 && out.data() == "status-" + tag, "GetContactStatus " + std::string(out.data()));
  r = GetSingleContactUser(out.data(), who[0], who[1], ("guid-" + tag).c_str(), path, 0);
  check(r == 0 && std::strstr(out.data(), ("device " + tag).c_str()) != nullptr,
        "GetSingleContactUser " + std::string(out.data()).substr(0, 80));
  std::string text;
  check(Listing([&](char* b, int f) { return ListContacts(b, owner[0], path, f); }, &text) &&
            text.find("User-" + tag) == std::string::npos &&
            text.find("user-" + tag) != std::string::npos,
        "ListContacts");
  check(Listing([&](char* b, int f) { return GetGroupsByOwner(b, owner[0], path, f); }, &text) &&
            text.find("group-" + tag) != std::string::npos,
        "GetGroupsByOwner");
  check(Listing([&](char* b, int f) { return ListItems(b, owner[0], groupId, 4, path, f); },
                &text) &&
            text.rfind("14\x1c" "1\x1c", 0) == 0 && text.find("hash-" + tag) != std::string::npos,
        "ListItems " + text.substr(0, 80));
  check(Listing(
            [&](char* b, int f) {
              return GetListForContact(b, "root", owner[0], who[1], "", 1, 3, path, f);
            },
            &text) &&
            text.rfind("root\x1c" "12\x1c", 0) == 0,
        "GetListForContact " + text.substr(0, 40));
  // These three never wait for a busy file: a busy answer is no failure.
  r = GetThumbNail(out.data(), ("hash-" + tag).c_str(), path, 0);
  ++g_calls;
  if (!(r == 0 && out.data() == tvx_test::Base64(image))) {
    const bool busy = (r == 0 && std::strcmp(out.data(), "(null)") == 0) ||
                      (r == -1 && std::strcmp(out.data(), "!NO VALUE!") == 0);
    if (!busy) Fail(tag + ": GetThumbNail " + std::string(out.data()).substr(0, 80));
    ++g_noWaitBusy;
  }
  r = GetFileNumber(owner[0], path);
  ++g_calls;
  if (r <= 0) ++g_noWaitBusy;
}

int Work(int argc, char** argv) {
  if (argc != 8) return 64;
  const std::string db = argv[2];
  const std::string writer = argv[3];
  const int threads = std::atoi(argv[4]);
  const int rounds = std::atoi(argv[5]);
  const std::string file = argv[6];
  const std::string report = argv[7];
  tvx::platform::SetNoticeSink(&CountNotice);
  // Trace lines are not what this process is about.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 65;

  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        Round(db, file, "w" + writer + "t" + std::to_string(t) + "r" + std::to_string(r));
      }
    });
  }
  for (std::thread& th : pool) th.join();

  std::ofstream out(report);
  out << "calls " << g_calls << "\nnotices " << g_notices << "\nfailures " << g_failures.size()
      << "\nbusy " << g_noWaitBusy << "\n";
  for (std::size_t k = 0; k < g_failures.size() && k < 20; ++k) out << g_failures[k] << "\n";
  return out ? 0 : 66;
}

int Hold(int argc, char** argv) {
  if (argc != 5) return 64;
  sqlite3* db = nullptr;
  if (sqlite3_open(argv[2], &db) != SQLITE_OK) return 65;
  sqlite3_busy_timeout(db, 10000);
  const std::string begin = std::string("BEGIN ") + argv[4];
  if (sqlite3_exec(db, begin.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK ||
      sqlite3_exec(db, "INSERT INTO AppProperties (Name, Value) VALUES ('held', 'by another')",
                   nullptr, nullptr, nullptr) != SQLITE_OK) {
    return 66;
  }
  std::printf("held\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[3]) * 1000));
  const int rc = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::printf("released\n");
  std::fflush(stdout);
  return rc == SQLITE_OK ? 0 : 67;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "work") == 0) return Work(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "hold") == 0) return Hold(argc, argv);
  std::fprintf(stderr, "usage: %s work DB WRITER THREADS ROUNDS FILE REPORT\n"
                       "       %s hold DB SECONDS IMMEDIATE|EXCLUSIVE\n",
               argv[0], argv[0]);
  return 64;
}
