/*
 * Starts a program and waits for it with a time limit, through CreateProcessW on Windows and
 * posix_spawn elsewhere. A successful start yields a handle or pid that must go to
 * FinishChildProcess exactly once, because that call closes the handle or reaps the process. A
 * process killed at the deadline is waited for again, so it is gone when the call returns.
 */
#include "reliability/child_process.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <signal.h>
#  include <spawn.h>
#  include <sys/wait.h>
#  include <unistd.h>
extern char** environ;
#endif

#include <algorithm>
#include <filesystem>
#include <thread>

namespace tvx_test {

#ifdef _WIN32

ChildProcess NoChildProcess() { return nullptr; }

ChildProcess StartChildProcess(const std::vector<std::string>& args, int) {
  // CreateProcessW takes one command line in a writable buffer, so the arguments are joined, each
  // in quotes to keep its spaces.
  std::wstring line;
  for (const std::string& a : args)
    line += (line.empty() ? L"\"" : L" \"") + std::filesystem::u8path(a).wstring() + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(std::filesystem::u8path(args[0]).wstring().c_str(), line.data(), nullptr,
                        nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return nullptr;
  }
  ::CloseHandle(pi.hThread);
  return pi.hProcess;
}

int FinishChildProcess(ChildProcess process, std::chrono::steady_clock::time_point deadline) {
  // Negative once the deadline has passed; the clamp to 0 below keeps that from turning into a
  // huge unsigned wait.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  DWORD code = 1;
  if (::WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
      WAIT_OBJECT_0) {
    ::TerminateProcess(process, 1);
    ::WaitForSingleObject(process, INFINITE);
    code = static_cast<DWORD>(-1);
  } else {
    ::GetExitCodeProcess(process, &code);
  }
  ::CloseHandle(process);
  return static_cast<int>(code);
}

#else

ChildProcess NoChildProcess() { return -1; }

ChildProcess StartChildProcess(const std::vector<std::string>& args, int stdoutFd) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int FinishChildProcess(ChildProcess pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  // With WNOHANG, waitpid answers 0 while the child still runs, so this polls every 20 ms.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#endif

}  // namespace tvx_test
