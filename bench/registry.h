// Registration helpers: a family times one export against the floor and the
// baseline on the same file; the summary at the end of a run puts their
// medians and ratios side by side.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace bench {

struct FamilyTargets {
  double floorRatio;     // export / floor at most; 0: none (writes)
  double baselineRatio;  // export / baseline at most
};

// Registers Family/<name>/{floor,baseline,export}.
void RegisterFamily(const std::string& name, FamilyTargets targets,
                    std::function<void()> floor, std::function<void()> baseline,
                    std::function<void()> exportCall);

// A plain timed call under a name of the given section (Settings/..., Scale/...).
void RegisterTimed(const std::string& name, std::function<void()> call);

// Aborts when an export and its baseline did not produce the same answer:
// a baseline that does less work would flatter the library.
void ExpectSame(const std::string& family, const std::string& exported,
                const std::string& base);

// Every registered call by its full name, for counting instructions.
struct NamedCall {
  std::string name;
  std::function<void()> call;
};
const std::vector<NamedCall>& AllCalls();

// The lookups and writes of the scale runs, as <prefix><call><suffix>, on
// a file of that many items: reads() names the file the reads use, writes()
// a copy for the writes. Both are asked for at each call, so the files can
// be made after registration.
void RegisterLookups(const std::string& prefix, const std::string& suffix, int items,
                     const std::function<const std::string&()>& reads,
                     const std::function<const std::string&()>& writes);

// Called once from main, before the benchmarks are parsed.
void RegisterFamilies();
void RegisterSettings();
void RegisterScale();
void RegisterIndexes();
void RegisterSessions();
void RegisterDurability();  // tvx_bench_durability only

// Generates the scale files and their working copies, so that no timed run
// pays for that.
void PrepareScale();

// Makes the files of the session runs and checks that a call in a session
// answers what the same call answers without one.
void PrepareSessions();

// Makes the files of the index runs: the copy with the indexes dropped and
// that copy upgraded by the tool (made again on every run, so it is what the
// tool does now). Reports the tool's own summary.
void PrepareIndexes();

}  // namespace bench
