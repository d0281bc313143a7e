// The benchmark runner: the library's trace lines go to /dev/null, the
// report to the original standard output, and a summary of medians and
// ratios follows the individual results.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <iomanip>
#include <iostream>
#include <map>
#include <cstring>
#include <regex>
#include <sstream>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
// Guards the counter macros in CountInstructions. Without the header the calls there still run and
// their names are still printed, but nothing is reset or dumped.
#define TVX_HAVE_CALLGRIND 1
#endif

#include "registry.h"
#include "support.h"

namespace bench {
namespace {

// One measured time per benchmark name. A micros of 0 stands for "not measured", and the tables
// test for it before they divide.
struct Timed {
  double micros = 0;
  bool median = false;  // from the median aggregate, not a single run
};

// Filled at registration and read when the summary is printed. A static inside the function is
// built at its first use, so it exists whichever caller comes first.
std::map<std::string, FamilyTargets>& Targets() {
  static std::map<std::string, FamilyTargets> targets;
  return targets;
}
// Keeps the order of registration for the table; the map in Targets sorts by name and would lose
// it.
std::vector<std::string>& FamilyOrder() {
  static std::vector<std::string> order;
  return order;
}

// Passes each batch of results on to the console output and keeps one time per name in timed_.
// Finalize then builds the summary tables from that map, recognising a section by the prefix of
// the name.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  // Plain text: the report often ends up in a file.
  SummaryReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // A failed run has no usable time. Skipped here, it looks the same to the tables as a
      // benchmark that was filtered out.
      if (run.error_occurred) continue;
      // The name as registered, without the "/real_time" that UseRealTime adds to the full name,
      // so that it equals the keys the tables look up.
      const std::string& name = run.run_name.function_name;
      // The adjusted time is in the run's own unit and is brought to microseconds here: 2.5 ms
      // times 1000 gives 2500. The registrations in this file ask for microseconds, which take the
      // factor 1.0.
      const double us = run.GetAdjustedRealTime() *
                        (run.time_unit == benchmark::kMillisecond   ? 1000.0
                         : run.time_unit == benchmark::kNanosecond ? 0.001
                         : run.time_unit == benchmark::kSecond     ? 1e6
                                                                    : 1.0);
      // With repetitions the library also reports aggregates such as the mean and the deviation;
      // the median alone is taken, and it replaces what a single run left.
      if (run.run_type == Run::RT_Aggregate) {
        if (run.aggregate_name == "median") timed_[name] = {us, true};
      } else if (!timed_[name].median) {
        // A single run counts only until a median is there. Without repetitions it is the one time
        // there is; with several runs and no median the last one stays.
        timed_[name] = {us, false};
      }
    }
  }

  // Runs once, after the last benchmark. A section without results prints nothing, so a filtered
  // run shows only its own tables.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    PrintFamilies(out);
    PrintScale(out);
    PrintIndexes(out);
    PrintSessions(out);
    PrintDurability(out);
    PrintOthers(out);
  }

 private:
  // Looks up with find, since operator[] would insert the missing name, and the printers that walk
  // timed_ would then list it with a time of 0.
  double Get(const std::string& name) const {
    auto it = timed_.find(name);
    return it == timed_.end() ? 0.0 : it->second.micros;
  }

  void PrintFamilies(std::ostream& out) {
    bool header = false;
    for (const std::string& family : FamilyOrder()) {
      const std::string base = "Family/" + family + "/";
      const double fl = Get(base + "floor"), bl = Get(base + "baseline"), ex = Get(base + "export");
      // A filter can leave out one of the three variants. The family is then dropped from the
      // table, which also keeps a zero out of the divisions below.
      if (fl == 0 || bl == 0 || ex == 0) continue;
      if (!header) {
        out << "\nFamilies (median real time per call, microseconds)\n"
            << std::left << std::setw(30) << "family" << std::right << std::setw(10) << "floor"
            << std::setw(10) << "baseline" << std::setw(10) << "export" << std::setw(14)
            << "export/floor" << std::setw(8) << "target" << std::setw(17) << "export/baseline"
            << std::setw(8) << "target" << "\n";
        header = true;
      }
      const FamilyTargets t = Targets()[family];
      // With a floor of 50, a baseline of 55 and an export of 66, rf is 1.32 and rb is 1.2.
      const double rf = ex / fl, rb = ex / bl;
      out << std::left << std::setw(30) << family << std::right << std::fixed
          << std::setprecision(1) << std::setw(10) << fl << std::setw(10) << bl << std::setw(10)
          << ex << std::setprecision(3) << std::setw(13) << rf;
      // A target of 0 means no limit against the floor, shown as a dash. A ratio equal to its
      // target still passes. The mark takes one column, so the widths of 13 and 16 used for the
      // ratios fill the header's 14 and 17.
      if (t.floorRatio > 0) {
        out << (rf <= t.floorRatio ? " " : "!") << std::setprecision(2) << std::setw(8)
            << t.floorRatio;
      } else {
        out << " " << std::setw(8) << "-";
      }
      out << std::setprecision(3)
          << std::setw(16) << rb << (rb <= t.baselineRatio ? " " : "!") << std::setprecision(2)
          << std::setw(8) << t.baselineRatio << "\n";
    }
    if (header) out << "(! marks a ratio above its target)\n";
  }

  // Scale/<call>/<items>: one row per call, one column per size.
  void PrintScale(std::ostream& out) {
    // Keyed by the number and not its text, so that 20000 sorts before 100000 and the first and
    // last entries are the smallest and largest size.
    std::map<std::string, std::map<long, double>> rows;
    std::vector<std::string> order;
    for (const auto& [name, t] : timed_) {
      if (name.rfind("Scale/", 0) != 0) continue;
      // The last slash parts call and size, so a call may itself hold slashes. In
      // "Scale/AddLink/1000" the slash is at 13: substr(6, 7) gives "AddLink" and the rest reads
      // as 1000.
      const auto slash = name.rfind('/');
      const std::string call = name.substr(6, slash - 6);
      // Has to come before the next line, which creates the row and would make every call look
      // known.
      if (!rows.count(call)) order.push_back(call);
      rows[call][std::atol(name.c_str() + slash + 1)] = t.micros;
    }
    if (rows.empty()) return;
    std::vector<long> sizes;
    // Gathers the sizes over all calls, since a filter may have left a call without some of them;
    // such a gap prints as a dash.
    for (const auto& [call, bySize] : rows) {
      for (const auto& [size, us] : bySize) {
        if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
      }
    }
    std::sort(sizes.begin(), sizes.end());
    out << "\nScale (median real time per call, microseconds, by number of items)\n"
        << std::left << std::setw(34) << "call" << std::right;
    for (long s : sizes) out << std::setw(11) << s;
    out << std::setw(12) << "last/first" << "\n";
    for (const std::string& call : order) {
      const auto& bySize = rows[call];
      out << std::left << std::setw(34) << call << std::right << std::fixed
          << std::setprecision(1);
      for (long s : sizes) {
        auto it = bySize.find(s);
        if (it == bySize.end()) {
          out << std::setw(11) << "-";
        } else {
          out << std::setw(11) << it->second;
        }
      }
      // Compares the call's own largest size with its own smallest, not the table's outer columns:
      // 20 at the smallest and 30 at the largest gives 1.50, and a single size gives 1.00.
      out << std::setprecision(2) << std::setw(12)
          << bySize.rbegin()->second / bySize.begin()->second << "\n";
    }
  }

  // Indexes/<call>/<file>: one row per call, the three files side by side.
  void PrintIndexes(std::ostream& out) {
    constexpr double kTarget = 1.10;  // upgraded against reference
    // These must equal the variant names in RegisterIndexes, which end the benchmark names; they
    // also fix the order of the columns.
    const char* const files[] = {"reference", "dropped", "upgraded"};
    std::map<std::string, std::map<std::string, double>> rows;
    std::vector<std::string> order;
    for (const auto& [name, t] : timed_) {
      if (name.rfind("Indexes/", 0) != 0) continue;
      const auto slash = name.rfind('/');
      const std::string call = name.substr(8, slash - 8);
      if (!rows.count(call)) order.push_back(call);
      rows[call][name.substr(slash + 1)] = t.micros;
    }
    if (rows.empty()) return;
    out << "\nIndexes (median real time per call, microseconds; 100000 items, 1000 owners)\n"
        << std::left << std::setw(34) << "call" << std::right;
    for (const char* file : files) out << std::setw(11) << file;
    out << std::setw(10) << "drop/ref" << std::setw(10) << "upgr/ref" << std::setw(8)
        << "target" << "\n";
    for (const std::string& call : order) {
      std::map<std::string, double>& r = rows[call];
      out << std::left << std::setw(34) << call << std::right << std::fixed
          << std::setprecision(1);
      for (const char* file : files) {
        // Asks with count because r[file] would insert a zero for a missing file.
        if (r.count(file)) {
          out << std::setw(11) << r[file];
        } else {
          out << std::setw(11) << "-";
        }
      }
      // Here a missing file does become 0, which the tests below turn into a dash. This has to
      // stay after the loop above, or the gaps would print there as 0.0.
      const double ref = r["reference"], dropped = r["dropped"], upgraded = r["upgraded"];
      out << std::setprecision(3);
      if (ref > 0 && dropped > 0) {
        out << std::setw(10) << dropped / ref;
      } else {
        out << std::setw(10) << "-";
      }
      if (ref > 0 && upgraded > 0) {
        // Nine columns and the mark fill the ten of the header. An upgraded time of 21 against 20
        // gives 1.050 and passes; 23 gives 1.150 and is marked.
        out << std::setw(9) << upgraded / ref << (upgraded / ref <= kTarget ? " " : "!");
      } else {
        out << std::setw(10) << "-";
      }
      out << std::setprecision(2) << std::setw(8) << kTarget << "\n";
    }
    out << "(! marks a call on the upgraded file above its target against the reference)\n";
  }

  // Sessions/<call>/today against Sessions/<call>/<in a session or batch>.
  void PrintSessions(std::ostream& out) {
    struct Goal {
      const char* call;
      double ratio;
      bool inTime;  // else the goal is one of instructions (scripts/instructions.sh)
    };
    // The calls must be spelled as RegisterSessions registers them; a name that matches nothing is
    // silently left out of the table.
    constexpr Goal kGoals[] = {{"GetPropertyValue", 0.1, false},
                               {"ItemFromRecordID", 0.1, false},
                               {"GetListForContact page of 20", 0.4, false},
                               {"SetPropertyValue", 0.05, true},
                               {"AddLink", 0.05, true},
                               {"AddDirectory", 0.05, true}};
    bool header = false;
    for (const Goal& g : kGoals) {
      const std::string base = std::string("Sessions/") + g.call + "/";
      const double today = Get(base + "today");
      // Writes are compared by their batch variant and reads by their session variant, under the
      // names given in RegisterSessions.
      const double kept = Get(base + (g.inTime ? "batch of 100" : "session"));
      if (today == 0 || kept == 0) continue;
      if (!header) {
        out << "\nSessions (median real time per call, microseconds; a write in a batch of 100"
               " with its share of the commit)\n"
            << std::left << std::setw(30) << "call" << std::right << std::setw(10) << "today"
            << std::setw(18) << "session / batch" << std::setw(10) << "ratio" << std::setw(10)
            << "goal" << "\n";
        header = true;
      }
      // Below 1 means the session or batch is faster: 2000 alone and 80 in a batch gives 0.040,
      // within a goal of 0.05.
      const double ratio = kept / today;
      out << std::left << std::setw(30) << g.call << std::right << std::fixed
          << std::setprecision(1) << std::setw(10) << today << std::setw(18) << kept
          << std::setprecision(3) << std::setw(10) << ratio;
      if (g.inTime) {
        out << (ratio <= g.ratio ? " " : "!") << std::setprecision(2) << std::setw(9) << g.ratio
            << "\n";
      } else {
        // The ratio in time, for comparison only: this goal is counted by
        // scripts/instructions.sh.
        out << " " << std::setprecision(2) << std::setw(9) << g.ratio
            << " in instructions (scripts/instructions.sh 'Sessions/'), not in time\n";
      }
    }
    if (header) out << "(! marks a ratio in time above its goal)\n";
  }

  // Durability/<family>/<setting>: one row per family, each setting's time
  // against the first setting's of the run.
  void PrintDurability(std::ostream& out) {
    std::map<std::string, std::map<std::string, double>> rows;
    std::vector<std::string> families, settings;
    for (const auto& [name, t] : timed_) {
      if (name.rfind("Durability/", 0) != 0) continue;
      const auto slash = name.rfind('/');
      // In "Durability/AddLink/DeleteExtra" the prefix takes 11 characters and the last slash is
      // at 18, so the family is "AddLink" and the setting "DeleteExtra".
      const std::string family = name.substr(11, slash - 11), setting = name.substr(slash + 1);
      if (!rows.count(family)) families.push_back(family);
      if (std::find(settings.begin(), settings.end(), setting) == settings.end()) {
        settings.push_back(setting);
      }
      rows[family][setting] = t.micros;
    }
    if (rows.empty()) return;
    // The settings before this library's first, its own second: the ratios
    // are against the first.
    for (const char* first : {"TruncateFull", "DeleteExtra"}) {
      auto it = std::find(settings.begin(), settings.end(), first);
      // Moves the one setting to the front and keeps the order of the others. DeleteExtra is moved
      // last and so ends up first, with TruncateFull behind it. If neither was run, the first by
      // name stays in front.
      if (it != settings.end()) std::rotate(settings.begin(), it, it + 1);
    }
    out << "\nDurability (median real time per call, microseconds; / " << settings.front()
        << ")\n"
        << std::left << std::setw(26) << "family" << std::right;
    for (const std::string& s : settings) out << std::setw(16) << s;
    out << "\n";
    for (const std::string& family : families) {
      std::map<std::string, double>& r = rows[family];
      // front() is valid here: a row is only made together with a setting, and empty rows have
      // returned above.
      const double first = r[settings.front()];
      out << std::left << std::setw(26) << family << std::right << std::fixed;
      for (const std::string& s : settings) {
        // setw applies to the next item written only, so time and ratio are joined into one text
        // first and padded as a whole.
        std::ostringstream cell;
        cell << std::fixed << std::setprecision(1) << r[s];
        if (s != settings.front() && first > 0) {
          cell << " " << std::setprecision(2) << r[s] / first;
        }
        out << std::setw(16) << cell.str();
      }
      out << "\n";
    }
  }

  void PrintOthers(std::ostream& out) {
    bool header = false;
    for (const auto& [name, t] : timed_) {
      // Lists the prefixes that have a table of their own. A new section with its own table must
      // be added here, or its times appear twice.
      if (name.rfind("Family/", 0) == 0 || name.rfind("Scale/", 0) == 0 ||
          name.rfind("Indexes/", 0) == 0 || name.rfind("Durability/", 0) == 0 ||
          name.rfind("Sessions/", 0) == 0) {
        continue;
      }
      if (!header) {
        out << "\nOther timings (median real time per call, microseconds)\n";
        header = true;
      }
      out << std::left << std::setw(60) << name << std::right << std::fixed
          << std::setprecision(1) << std::setw(10) << t.micros << "\n";
    }
  }

  // Sorted by name, so the names of one section lie together and the tables built by walking it
  // come out in alphabetical order.
  std::map<std::string, Timed> timed_;
};

}  // namespace

void ExpectSame(const std::string& family, const std::string& exported,
                const std::string& base) {
  if (exported == base) return;
  // Only the first 300 bytes of each answer are shown, so answers that differ further on print
  // alike here.
  std::cerr << "bench: " << family << ": export and baseline differ\n  export:   "
            << exported.substr(0, 300) << "\n  baseline: " << base.substr(0, 300) << "\n";
  std::exit(2);
}

namespace {
// Grows only through RegisterFamily and RegisterTimed. CountInstructions keeps pointers into it,
// so a call must not register another benchmark while it runs.
std::vector<NamedCall>& Calls() {
  static std::vector<NamedCall> calls;
  return calls;
}
}  // namespace

const std::vector<NamedCall>& AllCalls() { return Calls(); }

void RegisterFamily(const std::string& name, FamilyTargets targets,
                    std::function<void()> floor, std::function<void()> baseline,
                    std::function<void()> exportCall) {
  Targets()[name] = targets;
  FamilyOrder().push_back(name);
  // The three functions are moved in here, and each is then copied twice: into the list of calls
  // and into the benchmark's lambda, which outlives this array.
  const std::pair<const char*, std::function<void()>> variants[] = {
      {"floor", std::move(floor)}, {"baseline", std::move(baseline)},
      {"export", std::move(exportCall)}};
  for (const auto& [variant, call] : variants) {
    Calls().push_back({"Family/" + name + "/" + variant, call});
    benchmark::RegisterBenchmark(("Family/" + name + "/" + variant).c_str(),
                                 [call = call](benchmark::State& state) {
                                   // The library chooses the number of iterations, and one
                                   // iteration is one call. Real time is reported, so waiting for
                                   // the disk counts too.
                                   for (auto _ : state) call();
                                 })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

void RegisterTimed(const std::string& name, std::function<void()> call) {
  // The copy has to be made first, since the registration below moves call away.
  Calls().push_back({name, call});
  benchmark::RegisterBenchmark(name.c_str(),
                               [call = std::move(call)](benchmark::State& state) {
                                 for (auto _ : state) call();
                               })
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
}

// Whether the filter (a regular expression, "-" in front negating it) takes
// any benchmark whose name starts so.
bool Selects(std::string filter, const std::string& prefix) {
  // Follows the library's own rule for filters, so that files are prepared just for the sections
  // that will run.
  const bool negated = !filter.empty() && filter[0] == '-';
  if (negated) filter.erase(0, 1);
  const std::regex match(filter.empty() ? "." : filter);
  for (const NamedCall& c : AllCalls()) {
    // With "-Scale" and the prefix "Scale/", every such name matches, true != true is false, and
    // the answer is no. With "AddLink" one matching name is enough for a yes.
    if (c.name.rfind(prefix, 0) == 0 && std::regex_search(c.name, match) != negated) return true;
  }
  return false;
}

// Under callgrind: each call whose name matches, repeated, between a reset
// and a dump of the counters named after it. Instructions do not depend on
// what else the machine is doing.
int CountInstructions(const std::string& pattern, int calls) {
  // Searched anywhere in the full name. Unlike in Selects, a leading "-" has no special meaning
  // here.
  const std::regex match(pattern);
  std::vector<const NamedCall*> chosen;
  for (const NamedCall& c : AllCalls()) {
    if (std::regex_search(c.name, match)) chosen.push_back(&c);
  }
  // The first calls of a process do one-time work: warm every one up first.
  for (const NamedCall* c : chosen) c->call();
  // front() needs at least one chosen call.
  if (!chosen.empty()) {
    // The first counted window also carries callgrind's own start-up work.
#ifdef TVX_HAVE_CALLGRIND
    CALLGRIND_ZERO_STATS;
#endif
    // Repeats the first chosen call to fill a window of its own, dumped as "(warm-up)", so that
    // the start-up work is not charged to the first real name.
    for (int i = 0; i < calls; ++i) chosen.front()->call();
#ifdef TVX_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT("(warm-up)");
#endif
  }
  for (const NamedCall* pc : chosen) {
    const NamedCall& c = *pc;
#ifdef TVX_HAVE_CALLGRIND
    // Clears what was counted since the last dump, such as the printing of the previous name.
    CALLGRIND_ZERO_STATS;
#endif
    // The dump holds the sum over all repetitions: 5,000,000 instructions at 50 calls are 100,000
    // per call.
    for (int i = 0; i < calls; ++i) c.call();
#ifdef TVX_HAVE_CALLGRIND
    CALLGRIND_DUMP_STATS_AT(c.name.c_str());
#endif
    // Printed after the dump, so that the output is not counted with the call.
    Report() << c.name << "\n";
  }
  return 0;
}

}  // namespace bench

int main(int argc, char** argv) {
  // Comes before registration, which already works with the library's files. The program's own
  // output goes through bench::Report() from here on.
  bench::SendStdoutToNull();
#ifdef TVX_DURABILITY_RUNS
  bench::RegisterDurability();
#else
  // Registration has to come before the arguments are handled, since the instruction counts and
  // Selects both search the list of registered names.
  bench::RegisterFamilies();
  bench::RegisterSettings();
  bench::RegisterScale();
  bench::RegisterSessions();
#ifndef TVX_NO_INDEX_RUNS
  bench::RegisterIndexes();
#endif
#endif
  // --instructions=REGEX [--calls=N]: see CountInstructions.
  if (argc >= 2 && std::strncmp(argv[1], "--instructions=", 15) == 0) {
    // Read only as the second argument, directly after --instructions; the offsets 15 and 8 are
    // the lengths of the two option names with their equals signs.
    const int calls = argc >= 3 && std::strncmp(argv[2], "--calls=", 8) == 0
                          ? std::atoi(argv[2] + 8)
                          : 50;
    // Leaves before any Prepare function. Files made on first use, such as those of the sessions,
    // are made in the uncounted first round of calls.
    return bench::CountInstructions(argv[1] + 15, calls);
  }
#ifndef TVX_DURABILITY_RUNS
  if (argc >= 2 && std::strcmp(argv[1], "--generate") == 0) {
    bench::PrepareScale();
    return 0;
  }
#endif
  // Takes the flags it knows out of argv, so what is left over is unknown and ends the program
  // with 1. The filter read below is set here.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
#ifndef TVX_DURABILITY_RUNS
  if (bench::Selects(benchmark::GetBenchmarkFilter(), "Scale/")) bench::PrepareScale();
  // Also compares answers with and without a session, and ends the program with 2 if they differ.
  if (bench::Selects(benchmark::GetBenchmarkFilter(), "Sessions/")) bench::PrepareSessions();
#ifndef TVX_NO_INDEX_RUNS
  if (bench::Selects(benchmark::GetBenchmarkFilter(), "Indexes/")) bench::PrepareIndexes();
#endif
#endif
  bench::SummaryReporter reporter;
  // Needed because the default stream is standard output, which now leads to /dev/null.
  reporter.SetOutputStream(&bench::Report());
  reporter.SetErrorStream(&bench::Report());
  // Calls ReportRuns as results come in and Finalize at the end, which prints the summary.
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
