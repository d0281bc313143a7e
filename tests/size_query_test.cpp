// The size query across interleavings on one thread, with the library linked
// in: two callers, a flag-1 call after an answer that fitted, and a pair run
// from a notice while a flag-1 call is under way.
#include <functional>
#include <string>
#include <utility>

#include "db/CSqlStatement.h"
#include "support/size_query_scenarios.h"
#include "support/store_test.h"

namespace tvx_test {
namespace {

const SizeQueryExports kLinked{&ListContacts, &GetContactStatus, &GetStyleSheet};

class SizeQueryTest : public StoreTest {};

TEST_F(SizeQueryTest, TwoCallersOnOneThread) { TwoCallersOnOneThread(kLinked, db_); }

TEST_F(SizeQueryTest, FlagOneAfterAnAnswerThatFitted) {
  FlagOneAfterAnAnswerThatFitted(kLinked, db_);
}

std::function<void()> g_inside;

// The host's own handler: what a message box's modal loop would let a host
// run, this one runs itself.
void TOLVEXSTORE_CALLBACK RunInside(int, const char*, const char*, void*) {
  std::function<void()> inside = std::move(g_inside);
  g_inside = nullptr;
  if (inside) inside();
}

// No reader shows a notice on a sound file (the busy time-out's would show
// right after the open), so the compile of the call's first statement raises
// one in its place.
void RaiseNotice(const char*, tvx::Plan) {
  tvx::SetPrepareObserver(nullptr);
  tvx::platform::ShowNotice(tvx::platform::NoticeKind::kStatement, "", "");
}

TEST_F(SizeQueryTest, PairFromANoticeInsideAFlagOneCall) {
  const PlatformNotices unrecorded;  // the tests' sink would come before the handler
  SetNoticeHandler(&RunInside, nullptr);
  PairInsideAFlagOneCall(kLinked, db_, [](std::function<void()> inside) {
    g_inside = std::move(inside);
    tvx::SetPrepareObserver(&RaiseNotice);
  });
  SetNoticeHandler(nullptr, nullptr);
  tvx::SetPrepareObserver(nullptr);
  g_inside = nullptr;
}

}  // namespace
}  // namespace tvx_test
