// The station's system calls on Linux and macOS: fork and exec with two pipes per worker, the
// worker pinned to its processor before it runs, poll() for the parent's waits, rename() and
// fsync() for the serial-number file.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/flash/station_platform.h"

namespace quobin::flash {

namespace {

// The worker's ends of its pipes, fixed so that it needs no option to find them.
constexpr int kFromParentFd = 3;
constexpr int kToParentFd = 4;

// The handler may interrupt the program anywhere, so the flag has a type that is written in one
// piece and is read afresh each time.
volatile sig_atomic_t stopRequested = 0;
// Written by the signal handler so that a wait in poll() wakes at once.
int wakeRead = -1;
// Both ends stay -1 until CatchStopSignals has made the pipe, and the handler and WaitForWorkers
// then do without it.
int wakeWrite = -1;

// Runs as a signal handler, so it may only use calls such as write() that are allowed there. The
// flag is set before the byte is written, so a wait woken by the byte finds it set.
void OnStop(int) {
  stopRequested = 1;
  if (wakeWrite >= 0) {
    const char byte = 0;
    [[maybe_unused]] ssize_t n = write(wakeWrite, &byte, 1);
  }
}

// A pipe or file may take only part of the text, so the loop goes on from where the last write
// stopped. An interrupted write is tried again.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The folder part of a path: "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A pipe whose ends are closed on exec (pipe2 is not on every POSIX system).
bool CloseOnExecPipe(int fds[2]) {
  if (pipe(fds) != 0) return false;
  fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// Reads errno, so it has to be called before another system call can change it.
std::string SystemError(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// Per-process: a worker reads its parent's lines through one buffer.
std::string fromParent;

}  // namespace

bool WorkersAvailable(std::string&) {
  return true;
}

// The pipe `down` carries lines to the worker and `up` carries lines back. On failure the
// descriptors opened so far are closed and `worker` is left unchanged. A program that cannot be
// executed is not noticed here: the child then exits with 127, which ReapWorker reports.
bool StartWorker(const std::vector<std::string>& args, WorkerHandle& worker, std::string& error) {
  int down[2], up[2];
  if (!CloseOnExecPipe(down)) return error = SystemError("pipe"), false;
  if (!CloseOnExecPipe(up)) {
    close(down[0]);
    close(down[1]);
    return error = SystemError("pipe"), false;
  }
  // Built before fork() so that the child allocates nothing before exec. The pointers go into
  // `args`, which outlives the call.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    for (int fd : {down[0], down[1], up[0], up[1]}) close(fd);
    return error = SystemError("fork"), false;
  }
  if (pid == 0) {
    // dup2 leaves the new descriptors open across exec; every other pipe is close-on-exec,
    // so a worker's end is seen when that worker (not a sibling) ends.
    if (dup2(down[0], kFromParentFd) < 0 || dup2(up[1], kToParentFd) < 0) _exit(127);
    // Standard input and output both go to /dev/null, hence read and write access. Standard error
    // is left as inherited.
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
    }
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  // The parent has to drop the worker's ends: while it held up[1] itself, reading up[0] would
  // never report that the worker had ended.
  close(down[0]);
  close(up[1]);
  // ReadFromWorker reads until nothing is left, which would block the parent on a quiet worker
  // without this.
  fcntl(up[0], F_SETFL, O_NONBLOCK);
  worker.pid = pid;
  worker.toWorker = down[1];
  worker.fromWorker = up[0];
  return true;
}

bool SendToWorker(WorkerHandle& worker, const std::string& line) {
  return worker.toWorker >= 0 && WriteAll(worker.toWorker, line + "\n");
}

void WaitForWorkers(const std::vector<WorkerHandle*>& workers, double timeoutMs) {
  std::vector<pollfd> fds;
  for (const WorkerHandle* w : workers) {
    if (w->fromWorker >= 0) fds.push_back({w->fromWorker, POLLIN, 0});
  }
  if (wakeRead >= 0) fds.push_back({wakeRead, POLLIN, 0});
  if (stopRequested) timeoutMs = 0;
  // The result is not needed: after data, a timeout or a signal alike, the caller learns the state
  // from ReadFromWorker and StopRequested. Fractions of a millisecond are cut off.
  poll(fds.data(), fds.size(), timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
  // The wake pipe does not block, so the loop ends once it is empty. The bytes carry no meaning
  // beyond waking poll().
  if (wakeRead >= 0) {
    char drain[16];
    while (read(wakeRead, drain, sizeof drain) > 0) {
    }
  }
}

// Takes everything available now, which may end in the middle of a line, so the caller has to keep
// the rest in `buffer` for the next call.
bool ReadFromWorker(WorkerHandle& worker, std::string& buffer) {
  if (worker.fromWorker < 0) return false;
  char chunk[512];
  for (;;) {
    const ssize_t n = read(worker.fromWorker, chunk, sizeof chunk);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN means the worker still holds its end open but has sent nothing more.
    if (n < 0 && errno == EAGAIN) return true;
    // End of file, or an error that will not pass. Setting the descriptor to -1 makes
    // WaitForWorkers leave this worker out and later reads return false at once.
    close(worker.fromWorker);
    worker.fromWorker = -1;
    return false;
  }
}

// The pipes are closed before the wait, so a worker still reading from its parent sees end of file
// instead of both waiting for each other. A second call finds pid -1 and returns empty.
std::string ReapWorker(WorkerHandle& worker) {
  for (int* fd : {&worker.toWorker, &worker.fromWorker}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  if (worker.pid < 0) return {};
  int status = 0;
  pid_t got;
  // The stop handler is installed without SA_RESTART, so a signal can interrupt this wait; giving
  // up then would leave the worker unreaped.
  do {
    got = waitpid(static_cast<pid_t>(worker.pid), &status, 0);
  } while (got < 0 && errno == EINTR);
  worker.pid = -1;
  if (got < 0) return {};
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return "could not be started";
  return {};
}

// The pipe is made before the handlers are installed, so the first signal can already use it. Its
// read end must not block WaitForWorkers while draining, nor its write end the handler when the
// pipe is full.
void CatchStopSignals() {
  int wake[2];
  if (CloseOnExecPipe(wake)) {
    fcntl(wake[0], F_SETFL, O_NONBLOCK);
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
    wakeRead = wake[0];
    wakeWrite = wake[1];
  }
  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A worker that has gone must not end the parent when it writes to it.
  signal(SIGPIPE, SIG_IGN);
}

bool StopRequested() {
  return stopRequested != 0;
}

std::vector<int> StationProcessors() {
  std::vector<int> cpus;
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    }
  }
#endif
  if (cpus.empty()) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // Here only the count is known, so each processor is entered as -1: four online give four
    // entries of -1. Such an entry is no processor number.
    for (long cpu = 0; cpu < (n > 0 ? n : 1); ++cpu) cpus.push_back(-1);
  }
  return cpus;
}

std::string OwnProgram(const char* argv0) {
  char path[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. Where
  // /proc does not exist, argv0 is used.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<std::size_t>(n));
  return argv0;
}

std::string UtcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::string UtcNowExact() {
  timeval now{};
  gettimeofday(&now, nullptr);
  const std::time_t seconds = now.tv_sec;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[48];
  const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Padding to six digits keeps the fraction right: 42 microseconds are .000042, not .42.
  std::snprintf(text + n, sizeof text - n, ".%06ldZ", static_cast<long>(now.tv_usec));
  return text;
}

std::string HostName() {
  char name[256] = {};
  // The zeroed array and the length one short of it keep the name terminated even if it was cut.
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "localhost";
  return name;
}

long ThisProcess() {
  return static_cast<long>(getpid());
}

bool ProcessAlive(long pid) {
  if (pid <= 0) return false;
  // Signal 0 sends nothing and only checks the target. Any error but ESRCH, such as EPERM for
  // another user's process, counts as alive. Zero and negative ids are refused above because
  // kill() takes them as process groups.
  return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool ReplaceFileDurably(const std::string& path, const std::string& contents, std::string& error) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return error = SystemError("cannot write " + temporary), false;
  // The contents have to be on the disk before the rename; otherwise a crash could leave the new
  // name on an incomplete file.
  const bool written = WriteAll(fd, contents) && fsync(fd) == 0;
  // close() may change errno, which the message below still needs.
  const int savedErrno = errno;
  close(fd);
  if (!written) {
    errno = savedErrno;
    error = SystemError("cannot write " + temporary);
    unlink(temporary.c_str());
    return false;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    error = SystemError("cannot rename " + temporary + " to " + path);
    unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the folder that holds the name is.
  const int dir = open(Folder(path).c_str(), O_RDONLY | O_CLOEXEC);
  // From here on the new file is already in place, so false means that its durability is
  // unconfirmed, not that the old contents remain.
  if (dir < 0) return error = SystemError("cannot open the folder of " + path), false;
  const bool synced = fsync(dir) == 0;
  close(dir);
  if (!synced) return error = SystemError("cannot sync the folder of " + path), false;
  return true;
}

int OpenLog(const std::string& path, bool& isNew, std::string& error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return error = SystemError("cannot write " + path), -1;
  struct stat st {};
  // An existing file of zero length counts as new too. If the size cannot be read, the log is
  // taken as not new.
  isNew = fstat(fd, &st) == 0 && st.st_size == 0;
  return fd;
}

bool AppendLine(int fd, const std::string& line, std::string& error) {
  // One write() with O_APPEND: the line reaches the file whole or not at all.
  const ssize_t n = write(fd, line.data(), line.size());
  // A short write is reported and not continued, as another writer's line could land between the
  // two parts.
  if (n != static_cast<ssize_t>(line.size())) return error = SystemError("log"), false;
  if (fsync(fd) != 0) return error = SystemError("log"), false;
  return true;
}

// With SIGPIPE ignored, writing to a parent that has gone makes SendToParent return false instead
// of killing the worker.
void WorkerLeavesStopsToParent() {
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
}

bool SendToParent(const std::string& line) {
  return WriteAll(kToParentFd, line + "\n");
}

ParentSaid WaitForParent(double timeoutMs, std::string& line) {
  for (;;) {
    // One read may bring several lines, so the buffer is searched before waiting: after "7\n8\n"
    // this call returns 7 and the next returns 8 without a poll().
    const std::size_t newline = fromParent.find('\n');
    if (newline != std::string::npos) {
      line = fromParent.substr(0, newline);
      fromParent.erase(0, newline + 1);
      return ParentSaid::kLine;
    }
    pollfd fd{kFromParentFd, POLLIN, 0};
    const int ready = poll(&fd, 1, timeoutMs < 0 ? -1 : static_cast<int>(timeoutMs));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return ParentSaid::kNothing;
    char chunk[256];
    const ssize_t n = read(kFromParentFd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // Zero is end of file: the parent has closed its end or ended. An unfinished line in the
    // buffer is not handed out.
    if (n <= 0) return ParentSaid::kGone;
    fromParent.append(chunk, static_cast<std::size_t>(n));
  }
}

}  // namespace quobin::flash
