// Child processes of a test program: started with their arguments, waited
// for until a deadline and ended there.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace tvx_test {

#ifdef _WIN32
using ChildProcess = void*;  // the process handle
#else
using ChildProcess = int;  // the pid
#endif
ChildProcess NoChildProcess();

// Runs args[0] (a path, UTF-8 on Windows) with the arguments that follow;
// on POSIX its standard output goes to stdoutFd when that is 0 or more.
// NoChildProcess() when it cannot start.
ChildProcess StartChildProcess(const std::vector<std::string>& args, int stdoutFd = -1);

// Waits for the process until the deadline, then ends it: its exit code, or
// -1 when it had to be ended or died of a signal.
int FinishChildProcess(ChildProcess process, std::chrono::steady_clock::time_point deadline);

}  // namespace tvx_test
