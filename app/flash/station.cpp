#include "app/flash/station.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/flash/record.h"
#include "app/flash/station_log.h"
#include "app/flash/station_platform.h"
#include "hex/sha256.h"

namespace quobin::flash {

namespace {

// The parent wakes at least this often to notice a stop signal and start the next worker.
constexpr double kParentWakeMs = 200;
// A record that cannot be reached or is locked for now (a lost connection, another
// station's lock, a serial file that cannot be written): the parent tries again this often,
// the board waiting in programming mode meanwhile, and gives up on that board's number after
// kRecordWaitMs, which ends the board without one. A board's line that cannot be written is
// tried again as long as the station runs, and for kRecordWaitMs at its end.
constexpr double kRecordRetryMs = 250;
constexpr double kRecordWaitMs = 5000;

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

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
  std::optional<std::uint64_t> taken;   // handed to the board in progress, not yet read back
  bool wantsNumber = false;             // its board waits in programming mode for a number
  double askedAt = 0;
  bool toldWaiting = false;
  bool stopSent = false;
};

// A board's line that the record could not take yet.
struct Unwritten {
  BoardRecord board;
  std::optional<std::uint64_t> taken;
  std::string error;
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
  void HandOutNumbers();
  bool WriteUnwritten();
  bool Busy() const;

  const Options& o_;
  std::vector<std::string> workerArgs_;
  std::string sha256_;
  std::unique_ptr<StationRecord> record_;
  std::string station_;
  std::vector<Unwritten> unwritten_;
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
  station_ = o_.stationName.empty() ? HostName() : o_.stationName;
  if (!o_.serialFile.empty()) {
    record_ = SerialFileRecord(o_.serialFile);
  } else if (!o_.record.empty()) {
    record_ = RecordFor(o_.record, station_, error);
    if (!record_) return false;
  }
  if (record_) {
    SeriesSettings series;
    series.name = o_.series;
    series.product = o_.product;
    series.address = o_.serialAddress;
    series.width = o_.serialBytes;
    series.start = o_.serialStart;
    series.step = o_.serialStep;
    if (!record_->Open(o_.serialText.empty() ? nullptr : &series, error)) return false;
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
    w->taken.reset();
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
    w.wantsNumber = true;
    w.askedAt = NowMs();
    w.toldWaiting = false;
    HandOutNumbers();
  } else if (line.rfind("written ", 0) == 0) {
    // The number counts as the board's only now, read back from its EEPROM.
    const std::uint64_t n = std::strtoull(line.c_str() + 8, nullptr, 10);
    if (w.taken == n) w.serial = n;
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
    w.taken.reset();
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
  w.wantsNumber = false;
  w.taken.reset();
  w.stage = Stage::kEnded;
}

// Each board that waits for a number gets the next one once the record holds it as taken;
// while the record cannot be reached or is locked, the board waits (in programming mode) and
// the parent tries again, up to kRecordWaitMs; then, or when the numbers are used up, the
// board ends without one, with the cause.
void Station::HandOutNumbers() {
  for (auto& wp : workers_) {
    Worker& w = *wp;
    if (!w.wantsNumber) continue;
    std::string cause = "no serial number";
    RecordFailure failure = RecordFailure::kFinal;
    const std::optional<std::uint64_t> n =
        record_ && !o_.serialText.empty() ? record_->Take(w.port, cause, failure) : std::nullopt;
    if (n) {
      w.taken = n;
      w.wantsNumber = false;
      SendToWorker(w.handle, "serial " + std::to_string(*n));
      continue;
    }
    if (failure == RecordFailure::kForNow && NowMs() - w.askedAt < kRecordWaitMs) {
      if (!w.toldWaiting) {
        std::cerr << "quobin-flash: " << w.port << " waits for its serial number: " << cause
                  << "; trying again\n";
        w.toldWaiting = true;
      }
      continue;
    }
    w.wantsNumber = false;
    SendToWorker(w.handle, "none " + cause);
  }
}

// The board lines the record could not take yet, tried again; true when none is left.
bool Station::WriteUnwritten() {
  for (auto it = unwritten_.begin(); it != unwritten_.end();) {
    RecordFailure failure = RecordFailure::kNone;
    if (record_->Finish(it->board, it->taken, it->error, failure) ||
        failure == RecordFailure::kFinal) {
      if (failure == RecordFailure::kFinal)
        std::cerr << "quobin-flash: the line of " << it->board.port
                  << " cannot be written to the record: " << it->error << "\n";
      it = unwritten_.erase(it);
    } else {
      ++it;
    }
  }
  return unwritten_.empty();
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

void Station::Record(Worker& w, BoardRecord r) {
  r.time = UtcNow();
  r.station = station_;
  r.series = o_.serialText.empty() ? "" : o_.series;
  r.file = o_.hexFile;
  r.sha256 = sha256_;
  if (record_) {
    unwritten_.push_back({r, w.taken, {}});
    WriteUnwritten();
  }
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
    bool retrying = !unwritten_.empty();
    for (auto& w : workers_) {
      if (w->stage != Stage::kEnded) handles.push_back(&w->handle);
      retrying = retrying || w->wantsNumber;
    }
    WaitForWorkers(handles, retrying ? kRecordRetryMs : kParentWakeMs);
    if (retrying) {
      HandOutNumbers();
      if (record_) WriteUnwritten();
    }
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
  // The lines the record could not take while the boards ran: tried again for a while, then
  // named, so that none is lost unsaid (the --log file and the summary below still hold them).
  const double until = NowMs() + kRecordWaitMs;
  while (record_ && !WriteUnwritten() && NowMs() < until) WaitForWorkers({}, kRecordRetryMs);
  for (const Unwritten& u : unwritten_) {
    std::cerr << "quobin-flash: the line of " << u.board.port
              << " is not in the record: " << u.error << "\n";
  }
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
  return failed.empty() && unwritten_.empty() ? kExitProgrammed : kExitFailed;
}

}  // namespace

int ReadRecord(const Options& o) {
  std::string error;
  std::unique_ptr<StationRecord> record = RecordFor(o.record, HostName(), error);
  std::vector<BoardRecord> boards;
  std::vector<NumberState> numbers;
  const std::string series = o.seriesGiven ? o.series : "";
  if (!record || !record->Open(nullptr, error) || !record->History(series, boards, error) ||
      !record->Numbers(series, numbers, error)) {
    std::cerr << "quobin-flash: " << error << "\n";
    return kExitUsage;
  }
  if (!o.exportCsv.empty()) {
    std::string text = RecordCsvHeader();
    for (const BoardRecord& b : boards) text += RecordCsvLine(b);
    if (!ReplaceFileDurably(o.exportCsv, text, error)) {
      std::cerr << "quobin-flash: " << error << "\n";
      return kExitUsage;
    }
    std::cout << boards.size() << " board lines written to " << o.exportCsv << "\n";
  }
  if (!o.history) return kExitProgrammed;
  char row[256];
  std::snprintf(row, sizeof row, "%-20s %-12s %-24s %-7s %-10s %10s %9s  %s", "time", "station",
                "port", "result", "series", "serial", "time", "cause");
  std::cout << row << "\n";
  for (const BoardRecord& b : boards) {
    const std::string serial = b.serial ? std::to_string(*b.serial) : "-";
    std::snprintf(row, sizeof row, "%-20s %-12s %-24s %-7s %-10s %10s %7.3f s  ", b.time.c_str(),
                  b.station.c_str(), b.port.c_str(), b.passed ? "ok" : "failed",
                  b.series.empty() ? "-" : b.series.c_str(), serial.c_str(), b.seconds);
    std::cout << row << b.cause << "\n";
  }
  std::size_t used = 0;
  for (const NumberState& n : numbers) {
    if (n.state == "used") {
      ++used;
      continue;
    }
    std::cout << n.series << " " << n.number << " " << n.state << " (" << n.station << ", "
              << n.port << ")" << (n.cause.empty() ? "" : ": " + n.cause) << "\n";
  }
  std::cout << boards.size() << " boards, " << used << " numbers used, " << numbers.size() - used
            << " not\n";
  return kExitProgrammed;
}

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
