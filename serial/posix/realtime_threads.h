// POSIX backend: real-time scheduling for chosen threads where the process may have it, undone
// exactly. The run's raise (clock_and_scheduling.cpp) and the board program's serving raise
// (board/serving_posix.cpp) both use it, at the two priorities below.
#pragma once

#include <sched.h>
#include <sys/types.h>

#include <vector>

namespace quobin::platform {

struct SavedThread {
  pid_t tid;
  int policy;
  sched_param param;
  int nice;
};

// What a raise changed, to be restored exactly.
struct Raise {
  std::vector<SavedThread> threads;
  bool raised = false;
  bool realtime = false;  // every thread got SCHED_FIFO
};

// FIFO priorities: the run at the lowest, the board program one above, so that a board answer
// pre-empts a run spinning on the processor where the answer's wake-up lands.
inline constexpr int kRunPriority = 1;
inline constexpr int kServingPriority = 2;

// SCHED_FIFO at `priority` for one thread (reset for its children); a lower limit the kernel
// allows is taken as it is. False when the thread stays as it was.
bool SetFifo(pid_t tid, int priority);
// Real-time scheduling for the threads `tids` (0: the calling one), else the best nice value
// each may have; what was there is kept in `r`. Does nothing while `r` is raised.
void RaiseThreads(Raise& r, int priority, const std::vector<pid_t>& tids);
// Puts back what RaiseThreads changed, the calling thread last. Does nothing unless raised.
void RestoreThreads(Raise& r);

}  // namespace quobin::platform
