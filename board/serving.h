// The board program's scheduling of the thread that serves its socket while a tool holds its
// port, so that the board's answers reach a tool in a real-time run in time. POSIX only, as the
// board program is (board/serving_posix.cpp).
#pragma once

namespace quobin::platform {

// For the board program while a tool holds its port, on the calling (serving) thread only: a
// real-time priority above the tool's run, so that its answers pre-empt whatever else runs (it
// waits on its socket, so the kernel's limits for spinning tasks do not bind it); else the best
// nice value it may have. DropServing restores exactly what was there before. Both are idempotent.
void RaiseForServing();
void DropServing();
// Whether the serving thread may poll its socket without sleeping while it serves the tool of
// process `toolPid`: only while RaiseForServing got it real-time, the tool runs real-time too
// (a run), and the thread may use three processors or more: one for the run, one for itself and
// one for everything else. A tool of ordinary priority would lose its processor to a spinning
// real-time thread.
bool MaySpinForServing(int toolPid);
// While spinning: the run's own real-time priority instead of the one above it, so that it
// never pre-empts a run on a processor they share; YieldServing then hands that processor to
// the run, and the kernel moves the yielding thread to a free one. Back to the raise above the
// run when it waits on its socket again. True while it spins at the run's priority.
bool SpinForServing(bool spinning);
void YieldServing();
// Moves the spinning serving thread off its processor, to any other it may use (never tied to
// one), so that no processor carries it long enough for the kernel to stop it in favour of the
// ordinary tasks it kept waiting there.
void MoveServingOn();

}  // namespace quobin::platform
