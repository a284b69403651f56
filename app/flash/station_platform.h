// What the station needs of the operating system, one backend file each (station_posix.cpp,
// station_win32.cpp): worker processes with a pipe each way, the stop signals, the processors,
// a file replaced so that a crash leaves the old or the new contents and nothing else.
#pragma once

#include <string>
#include <vector>

namespace quobin::flash {

// --- The parent's side ---------------------------------------------------------------------

// A worker process and its two pipes: lines to it, lines from it.
struct WorkerHandle {
  long pid = -1;
  int toWorker = -1;
  int fromWorker = -1;
};

// Whether this build can start workers; when not, why (a line for the person).
bool WorkersAvailable(std::string& why);
// Starts `args` (args[0] the program) as a worker, its standard output discarded, its
// standard error shared. False with the reason.
bool StartWorker(const std::vector<std::string>& args, WorkerHandle& worker, std::string& error);
// One line to the worker; false when it has gone.
bool SendToWorker(WorkerHandle& worker, const std::string& line);
// Sleeps until a worker has sent something or ended, a stop signal came, or timeoutMs passed.
// The parent spins nowhere: its workers time the lines.
void WaitForWorkers(const std::vector<WorkerHandle*>& workers, double timeoutMs);
// Appends what the worker sent to `buffer`; false once its pipe has closed (it ended).
bool ReadFromWorker(WorkerHandle& worker, std::string& buffer);
// Waits for the worker's end and closes its pipes: empty after a normal exit, else how it
// ended ("killed by signal 9").
std::string ReapWorker(WorkerHandle& worker);
// Ctrl+C and SIGTERM (or the console's break) from now on only set StopRequested.
void CatchStopSignals();
bool StopRequested();
// The processors this process may run on, by number.
std::vector<int> StationProcessors();
// The running program's own file, for its workers (`argv0` when the system does not say).
std::string OwnProgram(const char* argv0);
// Now in UTC as 2026-12-25T19:47:18Z.
std::string UtcNow();
// Now in UTC to the microsecond, 2026-12-25T19:47:18.123456Z: part of a line's own key.
std::string UtcNowExact();
// This machine's name, this process, and whether a process of this machine is still there
// (true when that cannot be told: a number is then left taken rather than spoiled).
std::string HostName();
long ThisProcess();
bool ProcessAlive(long pid);

// Replaces `path` with `contents` so that a crash or power loss at any moment leaves either
// the old file or the new one, complete: a temporary file beside it written and synced,
// renamed over it, and the folder synced (write-through on Windows). False with the reason.
bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string& error);
// Appends one line and syncs it, in one write, so that a crash never leaves half a line.
// `fd` from OpenLog. False with the reason.
int OpenLog(const std::string& path, bool& isNew, std::string& error);
bool AppendLine(int fd, const std::string& line, std::string& error);

// --- The worker's side ---------------------------------------------------------------------

// Ctrl+C at the console reaches every process of the station: the worker leaves it to the
// parent, which lets the boards in progress finish.
void WorkerLeavesStopsToParent();
// One line to the parent; false when it has gone.
bool SendToParent(const std::string& line);
enum class ParentSaid { kLine, kNothing, kGone };
// Waits up to timeoutMs (< 0: for ever) for a line from the parent.
ParentSaid WaitForParent(double timeoutMs, std::string& line);

}  // namespace quobin::flash
