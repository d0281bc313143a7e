#include "support/size_query_scenarios.h"

#include <gtest/gtest.h>

#include "reliability/guarded_buffer.h"
#include "support/store_test.h"

namespace tvx_test {
namespace {

// count contacts of owner, each about 350 bytes of listing.
void AddContacts(const std::string& db, const std::string& owner, int count) {
  static int added = 0;
  Exec(db, "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
               std::to_string(count) +
               ") INSERT INTO Contacts (TolvexUserID, TolvexContactUserID, DisplayName) "
               "SELECT '" +
               owner + "', 'contact-" + std::to_string(added) +
               "-' || k, hex(zeroblob(150)) FROM n");
  ++added;
}

int List(const SizeQueryExports& x, const std::string& db, const char* owner, char* buffer,
         int flag) {
  std::string id = owner;
  return x.listContacts(buffer, id.data(), db.c_str(), flag);
}

// The whole text now, through a pair into a buffer of exactly the length
// answered; its length, or -1 when it cannot be had.
int Complete(const SizeQueryExports& x, const std::string& db, const char* owner) {
  GuardedBuffer first(TVX_OUTPUT_LIMIT);
  const int answered = List(x, db, owner, first.data(), TVX_NO_SIZE_QUERY);
  if (answered == TVX_COPIED) return static_cast<int>(first.str().size());
  GuardedBuffer exact(static_cast<std::size_t>(answered) + 1);
  if (List(x, db, owner, exact.data(), TVX_SIZE_QUERY) != TVX_COPIED) return -1;
  return static_cast<int>(exact.str().size());
}

// The flag-1 call that followed an answer of `answered` bytes, into exactly
// answered + 1 bytes, met a longer text: the new length, the buffer emptied.
void ExpectNewLength(int result, int answered, const GuardedBuffer& buffer) {
  EXPECT_GT(result, answered);
  EXPECT_TRUE(buffer.EmptiedOnly()) << "more than the empty string was written";
}

}  // namespace

void TwoCallersOnOneThread(const SizeQueryExports& x, const std::string& db) {
  AddContacts(db, "alice", 60);
  AddContacts(db, "bob", 50);
  GuardedBuffer first(TVX_OUTPUT_LIMIT);
  const int alice = List(x, db, "alice", first.data(), TVX_NO_SIZE_QUERY);
  ASSERT_GE(alice, TVX_OUTPUT_LIMIT);
  first.Refill();
  const int bob = List(x, db, "bob", first.data(), TVX_NO_SIZE_QUERY);
  ASSERT_GE(bob, TVX_OUTPUT_LIMIT);
  ASSERT_NE(alice, bob);
  GuardedBuffer forBob(static_cast<std::size_t>(bob) + 1);
  EXPECT_EQ(List(x, db, "bob", forBob.data(), TVX_SIZE_QUERY), TVX_COPIED);
  EXPECT_EQ(forBob.str().size(), static_cast<std::size_t>(bob));

  AddContacts(db, "alice", 100);
  GuardedBuffer forAlice(static_cast<std::size_t>(alice) + 1);
  const int grown = List(x, db, "alice", forAlice.data(), TVX_SIZE_QUERY);
  ExpectNewLength(grown, alice, forAlice);
  // The new length is what the next flag-1 call may rely on.
  GuardedBuffer again(static_cast<std::size_t>(grown) + 1);
  EXPECT_EQ(List(x, db, "alice", again.data(), TVX_SIZE_QUERY), TVX_COPIED);
  EXPECT_EQ(again.str().size(), static_cast<std::size_t>(grown));
}

void FlagOneAfterAnAnswerThatFitted(const SizeQueryExports& x, const std::string& db) {
  Exec(db,
       "INSERT INTO Contacts (TolvexUserID, TolvexContactUserID) VALUES ('alice', 'carol');"
       "INSERT INTO StyleSheets (StyleSheetID, Name) VALUES (1, 'plain')");
  struct Case {
    const char* name;
    std::size_t limit;
    const char* table;
    const char* column;
    int fitting;  // bytes of the value
    int grown;
    std::function<int(char*, int)> call;
  } cases[] = {
      {"GetContactStatus", TVX_SHORT_OUTPUT_LIMIT, "Contacts", "ContactStatus", 400, 7700,
       [&](char* buffer, int flag) {
         std::string owner = "alice";
         std::string contact = "carol";
         return x.getContactStatus(buffer, owner.data(), contact.data(), db.c_str(), flag);
       }},
      {"GetStyleSheet", TVX_OUTPUT_LIMIT, "StyleSheets", "Content", 9000, 14000,
       [&](char* buffer, int flag) { return x.getStyleSheet(buffer, "1", db.c_str(), flag); }},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    auto setLength = [&](int bytes) {
      const std::string n = std::to_string(bytes);
      Exec(db, std::string("UPDATE ") + t.table + " SET " + t.column + " = substr(hex(zeroblob(" +
                   n + ")), 1, " + n + ")");
    };
    setLength(t.fitting);
    GuardedBuffer buffer(t.limit);
    ASSERT_EQ(t.call(buffer.data(), TVX_NO_SIZE_QUERY), TVX_COPIED);
    setLength(t.grown);
    buffer.Refill();
    const int grown = t.call(buffer.data(), TVX_SIZE_QUERY);
    ExpectNewLength(grown, static_cast<int>(t.limit) - 1, buffer);
    GuardedBuffer exact(static_cast<std::size_t>(grown) + 1);
    EXPECT_EQ(t.call(exact.data(), TVX_SIZE_QUERY), TVX_COPIED);
    EXPECT_EQ(exact.str().size(), static_cast<std::size_t>(grown));
  }

  // A fixed answer fits too: a file without the table answers as for a
  // statement that cannot be prepared, then gains the table and 60 contacts.
  SCOPED_TRACE("a fixed answer of ListContacts");
  const std::string later = db + ".later";
  Exec(later, "CREATE TABLE Other (X)");
  GuardedBuffer buffer(TVX_OUTPUT_LIMIT);
  ASSERT_EQ(List(x, later, "alice", buffer.data(), TVX_NO_SIZE_QUERY), TVX_COPIED);
  Exec(later, SchemaSql());
  AddContacts(later, "alice", 60);
  buffer.Refill();
  ExpectNewLength(List(x, later, "alice", buffer.data(), TVX_SIZE_QUERY), TVX_OUTPUT_LIMIT - 1,
                  buffer);
}

void PairInsideAFlagOneCall(const SizeQueryExports& x, const std::string& db,
                            const ArmInside& arm) {
  AddContacts(db, "alice", 60);
  GuardedBuffer first(TVX_OUTPUT_LIMIT);
  const int answered = List(x, db, "alice", first.data(), TVX_NO_SIZE_QUERY);
  ASSERT_GE(answered, TVX_OUTPUT_LIMIT);
  bool ran = false;
  arm([&] {
    ran = true;
    AddContacts(db, "alice", 100);
    EXPECT_GT(Complete(x, db, "alice"), answered) << "the handler's own pair";
  });
  GuardedBuffer second(static_cast<std::size_t>(answered) + 1);
  const int outer = List(x, db, "alice", second.data(), TVX_SIZE_QUERY);
  ASSERT_TRUE(ran) << "nothing ran inside the flag-1 call";
  ExpectNewLength(outer, answered, second);
  GuardedBuffer again(static_cast<std::size_t>(outer) + 1);
  EXPECT_EQ(List(x, db, "alice", again.data(), TVX_SIZE_QUERY), TVX_COPIED);
  EXPECT_EQ(again.str().size(), static_cast<std::size_t>(outer));
}

}  // namespace tvx_test
