// BoardServer serves a board (any SerialDevice) to one tool at a time on a Unix socket, in the
// small protocol of link/board_protocol.h: every message acts on the board as it arrives, a
// CTS query is answered at once, and the bytes the board has for the tool leave as soon as the
// board makes them available. All of it runs on the thread that calls Run (or ServeOnce): the
// board is only ever touched from there.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "link/board_protocol.h"
#include "serial/serial_device.h"

struct msghdr;

namespace quobin::board {

class BoardServer {
 public:
  // The board stays owned by the caller and must outlive the server.
  explicit BoardServer(SerialDevice& board);
  ~BoardServer();  // closes the connections and removes the socket it created

  BoardServer(const BoardServer&) = delete;
  BoardServer& operator=(const BoardServer&) = delete;

  // Creates the socket at `path`, readable and writable by its owner only (0600). A socket
  // file left there by a board that is gone is replaced; anything else at the path (a file,
  // a link, a socket some board still serves) is left alone and the call fails, with the
  // reason in `error`.
  bool Listen(const std::string& path, std::string& error);

  // Serves until Stop. `tick` (may be empty) runs about every `tickMs` on this thread while a
  // tool holds the port, so the caller can let the board's program run on and report what
  // changed; with none, at most every 10 ms. After each change of DTR or the break the server
  // looks at the socket without sleeping until the lines have been still for a while (where
  // `maySpin` allows), so that a tool in a programming run never waits for it to wake up.
  void Run(double tickMs, const std::function<void()>& tick);
  // One round of serving: waits at most `waitMs` for a connection or a message, then
  // handles all that is there and forwards the board's bytes.
  void ServeOnce(double waitMs);
  // Ends Run at its next round. Safe from any thread and from a signal handler.
  void Stop();

  // The time on the board's clock (ClockMs) at which the board acts: while a message is
  // being handled, the moment the tool made that call; otherwise the moment up to which the
  // line is known to have been quiet (the last look at the socket that found nothing), as the
  // tool's clock stood then at the latest. A board that works at these times keeps the
  // tool's timing even when the machine held the board process up; it never goes back.
  double LineTimeMs() const;
  // Called on the serving thread when a tool connects (true) or its connection ends.
  std::function<void(bool connected)> onClient;
  // Called on the serving thread when the tool greets the board back (a tool that models
  // serial adapters); the message it returns, the board's adapter, goes to the tool at once.
  // Unset: the greeting is ignored, as a board from before ignores it.
  std::function<board_protocol::Message()> onToolGreeting;
  // Whether Run may keep looking at the socket without sleeping while the tool of process
  // `toolPid` (0 when unknown) moves the lines; asked again every few milliseconds while it
  // does. By default what the platform allows the serving thread.
  std::function<bool(int toolPid)> maySpin;
  // Rounds in which the server slept on its socket (a poll with a time-out) since it began.
  std::uint64_t Sleeps() const { return sleeps_.load(); }

 private:
  // Whether this round of Run spins, and the platform's part of starting and ending a spin.
  bool Pace(double nowMs);
  void EndSpin();
  void Accept();
  void ReadClient();
  // Reads what `fd` holds (the connection, or the line channel) and handles its messages;
  // false when the client was dropped.
  bool ReadStream(int fd, board_protocol::Decoder& decoder, bool connection);
  void TakePassedSockets(::msghdr& msg);
  void CloseLineChannel();
  void TimeMessage(const board_protocol::Message& message);
  // Tells the board how much longer than a prompt one it took to take a CTS question.
  void ExcuseLateQuestion(const board_protocol::Message& message);
  void Handle(const board_protocol::Message& message);
  // Queues `reply` for the tool and sends what the socket takes at once.
  void Answer(const board_protocol::Message& reply);
  // Makes the socket that came with an 'L' the line channel, and tells the tool.
  void TakeLineChannel();
  // Answers a CTS question asked ahead: the level, and until when it holds.
  void AnswerCtsAhead();
  // Drops the data bytes queued for the tool, keeping every other message.
  void DropQueuedData();
  void ForwardBoardBytes();
  void Flush();
  void DropClient();

  SerialDevice& board_;
  std::string path_;
  std::uint64_t socketDev_ = 0;  // the socket file this server made, by device and inode
  std::uint64_t socketIno_ = 0;
  int listener_ = -1;
  int client_ = -1;
  int lineFd_ = -1;    // the tool's line channel (see board_protocol.h), once handed over
  int passedFd_ = -1;  // a socket that came with a message, until its 'L' is handled
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  std::atomic<bool> stop_{false};
  board_protocol::Decoder decoder_;
  board_protocol::Decoder lineDecoder_;
  std::vector<std::uint8_t> out_;  // bytes for the tool that the socket has not taken yet
  std::size_t partialFront_ = 0;   // of them, the rest of a message already partly sent
  // The tool's times on the board's clock: a message made at tool time s acts at
  // s + offsetMs_ (fixed by the first message of a connection); bestOffsetMs_ is the least
  // (arrival - s) seen, and shiftMs_ = offsetMs_ - bestOffsetMs_ how far the board's time runs
  // ahead of its own clock.
  bool timed_ = false;
  double offsetMs_ = 0;
  double bestOffsetMs_ = 0;
  double shiftMs_ = 0;
  double receivedMs_ = 0;  // when the bytes being handled arrived
  double messageMs_ = 0;   // the board time of the message being handled
  double quietMs_ = 0;     // the line is known quiet up to this board time
  bool handling_ = false;
  int toolPid_ = 0;  // the connected tool's process, as the socket tells it
  // Spinning: the last change of DTR or the break (ClockMs), the lines' levels as the tool last
  // set them, and when the spin was last allowed again and moved to another processor.
  double lineChangeMs_ = -std::numeric_limits<double>::infinity();
  bool dtrOn_ = false;
  bool breakOn_ = false;
  bool spinning_ = false;
  double spinCheckedMs_ = 0;
  double spinMovedMs_ = 0;
  std::atomic<std::uint64_t> sleeps_{0};
};

}  // namespace quobin::board
