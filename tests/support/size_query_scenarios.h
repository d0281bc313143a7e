// The size query's second call when other calls of the same thread come
// between the two calls of a pair or run inside the second one, written once
// for the library linked in and the library loaded. Every buffer ends at an
// inaccessible page, so a write past it faults at once.
#pragma once

#include <functional>
#include <string>

#include "tolvexstore.h"

namespace tvx_test {

// The exports the scenarios call, as the caller reaches them.
struct SizeQueryExports {
  decltype(&ListContacts) listContacts;
  decltype(&GetContactStatus) getContactStatus;
  decltype(&GetStyleSheet) getStyleSheet;
};

// Two callers on one thread (two views of a host): one asks for alice's
// contacts, the other asks for bob's and completes its pair, and alice gains
// 100 contacts before the first caller's flag-1 call.
void TwoCallersOnOneThread(const SizeQueryExports& x, const std::string& db);

// A flag-0 call whose text fits, then the text outgrows the buffer before a
// flag-1 call into that same buffer: GetContactStatus, GetStyleSheet, and
// ListContacts after a fixed answer.
void FlagOneAfterAnAnswerThatFitted(const SizeQueryExports& x, const std::string& db);

// Makes the next library call on this thread run `inside` once, part-way
// through the call, as a host's handler runs from a notice's message loop.
using ArmInside = std::function<void(std::function<void()> inside)>;

// alice's flag-1 call, during which alice gains 100 contacts and a handler
// runs a pair of alice's own.
void PairInsideAFlagOneCall(const SizeQueryExports& x, const std::string& db, const ArmInside& arm);

}  // namespace tvx_test
