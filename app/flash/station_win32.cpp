// The station's system calls on Windows. The serial-number file is replaced with MoveFileEx
// and MOVEFILE_WRITE_THROUGH, the log appended and committed per line. Worker processes are
// not started here yet (CreateProcess with inherited pipe handles and the affinity of each
// worker): WorkersAvailable says so, and quobin-flash refuses a station before it programs
// anything.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/flash/station_platform.h"

namespace quobin::flash {

namespace {

// Reads the thread's last error, so it has to be called before any other Windows call can
// overwrite it.
std::string LastError(const std::string& what) {
  return what + ": Windows error " + std::to_string(GetLastError());
}

}  // namespace

// Fills in `why` on every call, which StartWorker uses to give the same text as its own error.
bool WorkersAvailable(std::string& why) {
  why =
      "this Windows build does not start the worker processes a station needs (several ports, "
      "--serial, --log, --repeat): program one board per run with --port NAME (--json "
      "works there)";
  return false;
}

bool StartWorker(const std::vector<std::string>&, WorkerHandle&, std::string& error) {
  WorkersAvailable(error);
  return false;
}

bool SendToWorker(WorkerHandle&, const std::string&) {
  return false;
}

void WaitForWorkers(const std::vector<WorkerHandle*>&, double) {}

bool ReadFromWorker(WorkerHandle&, std::string&) {
  return false;
}

std::string ReapWorker(WorkerHandle&) {
  return {};
}

void CatchStopSignals() {}

bool StopRequested() {
  return false;
}

std::vector<int> StationProcessors() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  std::vector<int> cpus;
  for (DWORD i = 0; i < info.dwNumberOfProcessors; ++i) cpus.push_back(static_cast<int>(i));
  return cpus;
}

std::string OwnProgram(const char* argv0) {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // When the path does not fit, the call returns the buffer size itself, so n equal to MAX_PATH
  // means a cut path and argv0 is used instead.
  return n > 0 && n < MAX_PATH ? std::string(path, n) : std::string(argv0);
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_s takes the result first and the time second, the reverse of gmtime_r.
  gmtime_s(&utc, &now);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string UtcNowExact() {
  SYSTEMTIME t{};
  GetSystemTime(&t);
  char text[48];
  // The system time has milliseconds only, so three zeros fill the fraction to six digits: 123 ms
  // becomes .123000Z. Two calls within one millisecond can therefore give the same text.
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u.%03u000Z", t.wYear, t.wMonth,
                t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return text;
}

std::string HostName() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // On entry the size of the buffer with its terminating zero, on return the length of the name
  // without it.
  DWORD size = sizeof name;
  if (!GetComputerNameA(name, &size) || size == 0) return "localhost";
  return std::string(name, size);
}

long ThisProcess() {
  return static_cast<long>(GetCurrentProcessId());
}

bool ProcessAlive(long pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  // OpenProcess fails with ERROR_INVALID_PARAMETER when no process has this id. Any other failure,
  // such as access denied, does not show that it has gone, so it counts as alive.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  // An ended process can still be opened while someone holds a handle to it, so opening it proves
  // nothing. Its handle is signalled once it ends; a wait of 0 ms that times out means it is still
  // running.
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string& error) {
  const std::string temporary = path + ".tmp";
  HANDLE file = CreateFileA(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return error = LastError("cannot write " + temporary), false;
  DWORD written = 0;
  // The data is flushed before the rename below, so the final name never comes to stand for
  // contents still in the cache. A short write counts as a failure.
  const bool ok =
      WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
      written == contents.size() && FlushFileBuffers(file);
  // The message is made before CloseHandle, which could replace the error code.
  if (!ok) error = LastError("cannot write " + temporary);
  // The file was opened without sharing, so it has to be closed before it can be deleted or
  // renamed.
  CloseHandle(file);
  if (!ok) {
    DeleteFileA(temporary.c_str());
    return false;
  }
  // Write-through: MoveFileEx returns once the new name is on the disk.
  if (!MoveFileExA(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    // Here too the error is read first, before DeleteFileA can change it.
    error = LastError("cannot rename " + temporary + " to " + path);
    DeleteFileA(temporary.c_str());
    return false;
  }
  return true;
}

int OpenLog(const std::string& path, bool& isNew, std::string& error) {
  const int fd =
      _open(path.c_str(), _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return error = "cannot write " + path + ": " + std::strerror(errno), -1;
  // A failed length query returns -1, so the log then counts as not new.
  isNew = _filelengthi64(fd) == 0;
  return fd;
}

bool AppendLine(int fd, const std::string& line, std::string& error) {
  const int n = _write(fd, line.data(), static_cast<unsigned>(line.size()));
  // _commit forces the line to the disk, and runs only if the whole line was written.
  if (n != static_cast<int>(line.size()) || _commit(fd) != 0)
    return error = std::string("log: ") + std::strerror(errno), false;
  return true;
}

void WorkerLeavesStopsToParent() {}

bool SendToParent(const std::string&) {
  return false;
}

// Answers kGone at once, whatever the timeout, since there is no pipe to wait on; `line` is left
// unchanged.
ParentSaid WaitForParent(double, std::string&) {
  return ParentSaid::kGone;
}

}  // namespace quobin::flash
