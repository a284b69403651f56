#include "app/flash/station.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/flash/serial_numbers.h"
#include "app/flash/station_log.h"
#include "app/flash/station_platform.h"
#include "hex/sha256.h"

namespace quobin::flash {

namespace {

// The parent wakes at least this often to notice a stop signal and start the next worker.
constexpr double kParentWakeMs = 200;

// Where a port's worker is.
enum class Stage {
  kWaiting,      // --repeat: waiting for a board, or for the last one to be taken away
  kFound,        // --repeat: a board answered; waits for a processor
  kProgramming,  // running a board
  kEnded,        // the worker has ended
};

struct Worker {
  std::string port;
  WorkerHandle handle;
  Stage stage = Stage::kWaiting;
  std::string buffer;                   // what it sent, up to the last whole line
  std::optional<std::uint64_t> serial;  // written and read back on the board in progress
  bool stopSent = false;
};

class Station {
 public:
  Station(const Options& o, std::vector<std::string> workerArgs)
      : o_(o), workerArgs_(std::move(workerArgs)) {}

  bool Prepare(std::string& error);
  void Run();
  int Finish();

 private:
  void StartPending();
  void Grant();
  void HandleLine(Worker& w, const std::string& line);
  void Ended(Worker& w);
  void Stop();
  void Record(Worker& w, BoardRecord r);
  bool Busy() const;

  const Options& o_;
  std::vector<std::string> workerArgs_;
  std::string sha256_;
  std::optional<SerialNumbers> serials_;
  int logFd_ = -1;
  int slots_ = 1;
  std::deque<std::string> pending_;  // ports whose worker has not started (without --repeat)
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<BoardRecord> boards_;
  std::vector<std::string> notStarted_;
  bool stopping_ = false;
};

bool Station::Prepare(std::string& error) {
  if (!WorkersAvailable(error)) return false;
  sha256_ = Sha256OfFile(o_.hexFile);
  if (sha256_.empty()) return error = "cannot read " + o_.hexFile, false;
  if (!o_.serialText.empty()) {
    serials_.emplace();
    if (!serials_->Open(o_.serialFile, o_.serialStart, o_.serialStep, o_.serialBytes, error))
      return false;
  }
  if (!o_.log.empty()) {
    bool isNew = false;
    logFd_ = OpenLog(o_.log, isNew, error);
    if (logFd_ < 0) return false;
    if (isNew && !AppendLine(logFd_, CsvHeader(), error)) return false;
  }
  // A run spins while it times its lines: one processor stays with the parent, the board
  // programs and everything else, and at most one running worker per other processor. The
  // workers are not pinned: each run leaves its processor at its safe points for any of the
  // others, as a single run does, and the kernel keeps the real-time runs apart (pinned, a
  // spinning worker starved what else the system had put on its processor, board programs
  // included, and their boards failed; tied to one processor between moves, two workers met
  // on one and the second waited for the first to move on).
  slots_ = std::max(1, static_cast<int>(StationProcessors().size()) - 1);
  pending_.assign(o_.ports.begin(), o_.ports.end());
  return true;
}

bool Station::Busy() const {
  return std::any_of(workers_.begin(), workers_.end(),
                     [](const auto& w) { return w->stage != Stage::kEnded; });
}

int Running(const std::vector<std::unique_ptr<Worker>>& workers) {
  return static_cast<int>(std::count_if(workers.begin(), workers.end(), [](const auto& w) {
    return w->stage == Stage::kProgramming;
  }));
}

void Station::StartPending() {
  while (!stopping_ && !pending_.empty() && (o_.repeat || Running(workers_) < slots_)) {
    auto w = std::make_unique<Worker>();
    w->port = pending_.front();
    pending_.pop_front();
    std::vector<std::string> args = workerArgs_;
    args.insert(args.begin() + 1, {"--station-worker", w->port});
    std::string error;
    if (!StartWorker(args, w->handle, error)) {
      BoardRecord r;
      r.port = w->port;
      r.cause = "the worker could not be started: " + error;
      Record(*w, r);
      continue;
    }
    w->stage = o_.repeat ? Stage::kWaiting : Stage::kFound;
    workers_.push_back(std::move(w));
  }
}

// Boards that answered get their turn, as many at once as there are slots.
void Station::Grant() {
  for (auto& w : workers_) {
    if (stopping_ || Running(workers_) >= slots_) return;
    if (w->stage != Stage::kFound) continue;
    w->stage = Stage::kProgramming;
    w->serial.reset();
    SendToWorker(w->handle, "go");
  }
}

std::vector<std::string> Fields(const std::string& text) {
  std::vector<std::string> fields;
  std::size_t from = 0;
  for (;;) {
    const std::size_t tab = text.find('\t', from);
    fields.push_back(text.substr(from, tab - from));
    if (tab == std::string::npos) return fields;
    from = tab + 1;
  }
}

void Station::HandleLine(Worker& w, const std::string& line) {
  if (line == "found") {
    if (stopping_) {
      SendToWorker(w.handle, "stop");
      w.stopSent = true;
    } else {
      w.stage = Stage::kFound;
    }
  } else if (line == "flashed") {
    std::string cause = "no serial number";
    const std::optional<std::uint64_t> n = serials_ ? serials_->Take(cause) : std::nullopt;
    SendToWorker(w.handle, n ? "serial " + std::to_string(*n) : "none " + cause);
  } else if (line.rfind("written ", 0) == 0) {
    w.serial = std::strtoull(line.c_str() + 8, nullptr, 10);
  } else if (line.rfind("result ", 0) == 0) {
    const std::vector<std::string> f = Fields(line.substr(7));
    BoardRecord r;
    r.port = w.port;
    r.passed = f.size() > 0 && f[0] == "ok";
    if (f.size() > 1) r.pages = std::atoi(f[1].c_str());
    if (f.size() > 2) r.recoveries = std::atoi(f[2].c_str());
    if (f.size() > 3) r.signature = f[3];
    if (f.size() > 4) r.seconds = std::atof(f[4].c_str());
    if (f.size() > 5) r.cause = f[5];
    r.serial = w.serial;
    Record(w, r);
    w.stage = Stage::kWaiting;
    if (stopping_ && !w.stopSent) {
      SendToWorker(w.handle, "stop");
      w.stopSent = true;
    }
  }
}

// A worker's pipe closed: it ended, on its own or killed. A board in progress without its
// result failed.
void Station::Ended(Worker& w) {
  const std::string how = ReapWorker(w.handle);
  if (w.stage == Stage::kProgramming) {
    BoardRecord r;
    r.port = w.port;
    r.serial = w.serial;
    r.cause = "the worker ended without a result" + (how.empty() ? "" : " (" + how + ")");
    Record(w, r);
  }
  w.stage = Stage::kEnded;
}

void Station::Stop() {
  stopping_ = true;
  notStarted_.assign(pending_.begin(), pending_.end());
  pending_.clear();
  for (auto& w : workers_) {
    if (w->stage == Stage::kEnded || w->stage == Stage::kProgramming || w->stopSent) continue;
    SendToWorker(w->handle, "stop");
    w->stopSent = true;
  }
}

void Station::Record(Worker&, BoardRecord r) {
  r.time = UtcNow();
  r.file = o_.hexFile;
  r.sha256 = sha256_;
  boards_.push_back(r);
  char line[512];
  std::snprintf(line, sizeof line, "%s: %s, %d pages, %.3f s, %d recoveries", r.port.c_str(),
                r.passed ? "ok" : "failed", r.pages, r.seconds, r.recoveries);
  std::string text = line;
  if (r.serial) text += ", serial " + std::to_string(*r.serial);
  if (!r.cause.empty()) text += ": " + r.cause;
  if (o_.json) {
    std::cout << JsonLine(r) << std::flush;
    std::cerr << text << std::endl;
  } else {
    std::cout << text << std::endl;
  }
  std::string error;
  if (logFd_ >= 0 && !AppendLine(logFd_, CsvLine(r), error))
    std::cerr << "quobin-flash: " << o_.log << ": " << error << "\n";
}

void Station::Run() {
  CatchStopSignals();
  StartPending();
  while (Busy() || !pending_.empty()) {
    Grant();
    std::vector<WorkerHandle*> handles;
    for (auto& w : workers_) {
      if (w->stage != Stage::kEnded) handles.push_back(&w->handle);
    }
    WaitForWorkers(handles, kParentWakeMs);
    if (StopRequested() && !stopping_) Stop();
    for (std::size_t i = 0; i < workers_.size(); ++i) {
      Worker& w = *workers_[i];
      if (w.stage == Stage::kEnded) continue;
      const bool open = ReadFromWorker(w.handle, w.buffer);
      for (std::size_t nl; (nl = w.buffer.find('\n')) != std::string::npos;) {
        const std::string line = w.buffer.substr(0, nl);
        w.buffer.erase(0, nl + 1);
        HandleLine(w, line);
      }
      if (!open) Ended(w);
    }
    StartPending();
  }
}

int Station::Finish() {
  std::ostream& out = o_.json ? std::cerr : std::cout;
  char row[256];
  out << "\n";
  std::snprintf(row, sizeof row, "%-12s %-7s %5s %10s %10s %10s  %s", "port", "result", "pages",
                "time", "recoveries", "serial", "cause");
  out << row << "\n";
  std::vector<std::string> failed;
  for (const BoardRecord& r : boards_) {
    const std::string serial = r.serial ? std::to_string(*r.serial) : "-";
    std::snprintf(row, sizeof row, "%-12s %-7s %5d %8.3f s %10d %10s  ", r.port.c_str(),
                  r.passed ? "ok" : "failed", r.pages, r.seconds, r.recoveries, serial.c_str());
    out << row << r.cause << "\n";
    if (!r.passed) failed.push_back(r.port);
  }
  for (const std::string& port : notStarted_) {
    std::snprintf(row, sizeof row, "%-12s %-7s", port.c_str(), "-");
    out << row << "                                     not started: stopped\n";
    failed.push_back(port);
  }
  const std::size_t passed =
      boards_.size() -
      std::count_if(boards_.begin(), boards_.end(), [](const auto& r) { return !r.passed; });
  out << boards_.size() << " boards: " << passed << " passed";
  if (!failed.empty()) {
    out << "; failed:";
    for (const std::string& port : failed) out << " " << port;
  }
  out << "\n" << std::flush;
  return failed.empty() ? kExitProgrammed : kExitFailed;
}

}  // namespace

int RunStation(const Options& o, int argc, char** argv) {
  std::vector<std::string> args = {OwnProgram(argv[0])};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  Station station(o, args);
  std::string error;
  if (!station.Prepare(error)) {
    std::cerr << "quobin-flash: " << error << "; nothing programmed\n";
    return kExitUsage;
  }
  station.Run();
  return station.Finish();
}

}  // namespace quobin::flash
