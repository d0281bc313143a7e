// A scripted call of every export, on the paths that prepare each of its
// statements, so that the texts built at run time are the real ones: listing
// variants, ListItems modes, order clauses, contact forms. The query-plan
// test checks their plans; the command-line tool's index report is built
// from what they prepare.
#pragma once

#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "db/CSqlStatement.h"
#include "tolvexstore.h"

namespace tvx_statements {

struct Step {
  const char* exportName;
  std::function<void()> call;
};

class ExportScript {
 public:
  // Makes, in the folder dir, the database the calls use and the one Test
  // uses, both from the schema, and the rows, file and folder the calls
  // find; throws std::runtime_error when it cannot.
  ExportScript(std::string dir, const std::string& schemaSql);

  // Every export that prepares statements, in an order in which each finds
  // what the ones before it left.
  std::vector<Step> Steps();

  // The database the calls use, and the buffer every call writes its text
  // into.
  const std::string& Database() const { return db_; }
  const char* Output() const { return out_.data(); }

 private:
  void Listings(decltype(&GetListForContact) listing, const char* db);
  std::string Path(const std::string& name) const;
  char* Out() { return out_.data(); }
  char* User(const char* id) { return strings_.emplace_back(id).data(); }
  char** Item(const char* hash, const std::string& path);
  char** Contact(const char* user, const char* guid);
  char** Record(std::vector<std::string> values);

  std::string dir_;
  std::string db_;
  std::vector<char> out_ = std::vector<char>(1 << 16);
  std::deque<std::string> strings_;
  std::deque<std::pair<std::vector<std::string>, std::vector<char*>>> records_;
};

using Prepared = std::pair<std::string, tvx::Plan>;

// Every statement text prepared while fn runs, with how it is planned. Not
// reentrant: one recording at a time.
std::set<Prepared> RecordPrepared(const std::function<void()>& fn);

}  // namespace tvx_statements
