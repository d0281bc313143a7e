// A scripted tour of the library, as the desktop client uses it.
#pragma once

#include <ostream>
#include <string>

namespace tvxtool {

struct DemoOptions {
  std::string schema;  // empty: the reference schema built into the tool
  bool force = false;  // replace an existing database that demo made
  bool trace = false;
};

void RunDemo(const std::string& dbPath, const DemoOptions& options, std::ostream& out);

}  // namespace tvxtool
