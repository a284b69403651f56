// Helpers of the station's process tests: child processes with their output in a file, the
// folder's files, a CSV reader that knows quoting, and the serial number in an EEPROM dump.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/exec_child.h"

namespace quobin::station_test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Generous limits: they catch a hang, never measure speed.
inline constexpr auto kStartLimit = std::chrono::seconds(10);
inline constexpr auto kUploadLimit = std::chrono::seconds(90);
inline constexpr auto kExitLimit = std::chrono::seconds(10);

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename F>
bool WaitFor(F done, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  while (Clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

inline bool IsSocket(const fs::path& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Whether one line of `text` holds the pieces of `pattern` between its '%'s, in order.
inline bool Matches(const std::string& text, const std::string& pattern) {
  std::vector<std::string> pieces;
  for (std::size_t from = 0;;) {
    const std::size_t pct = pattern.find('%', from);
    pieces.push_back(pattern.substr(from, pct - from));
    if (pct == std::string::npos) break;
    from = pct + 1;
  }
  std::size_t lineStart = 0;
  while (lineStart < text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    const std::string line = text.substr(lineStart, lineEnd - lineStart);
    std::size_t at = 0;
    bool all = true;
    for (const std::string& p : pieces) {
      at = line.find(p, at);
      if (at == std::string::npos) {
        all = false;
        break;
      }
      at += p.size();
    }
    if (all) return true;
    lineStart = lineEnd + 1;
  }
  return false;
}

// The rows of a CSV text (RFC 4180: quoted fields with doubled quotes), each line ended by a
// newline; a last line without one is a row of its own with the field "<cut>" appended.
inline std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    any = true;
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
      any = false;
    } else {
      field += c;
    }
  }
  if (any) {
    row.push_back(field);
    row.push_back("<cut>");
    rows.push_back(row);
  }
  return rows;
}

// The 16-bit little-endian number at `address` of an EEPROM dump (0xFFFF: erased).
inline std::uint64_t SerialIn(const fs::path& dump, int address) {
  const std::string bytes = ReadFile(dump);
  if (bytes.size() < static_cast<std::size_t>(address + 2)) return 0xFFFFFFFF;
  return static_cast<std::uint8_t>(bytes[address]) |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(bytes[address + 1])) << 8;
}

inline std::string FixturePath(const std::string& name) {
  return std::string(QUOBIN_FIXTURES_DIR) + "/" + name;
}

// A file's SHA-256 as coreutils' sha256sum gives it: a digest from outside this program.
inline std::string Sha256Sum(const std::string& path) {
  std::string command = "sha256sum '" + path + "'";
  FILE* p = popen(command.c_str(), "r");
  if (!p) return {};
  char digest[65] = {};
  const std::size_t n = std::fread(digest, 1, 64, p);
  pclose(p);
  return std::string(digest, n);
}

// A child process in `dir` with its output (stdout and stderr) in a file.
class Process {
 public:
  Process(const std::vector<std::string>& args, const fs::path& dir, const fs::path& output)
      : output_(output) {
    pid_ = fork();
    if (pid_ == 0) {
      testing::ExecWithOutput(args, dir, output);
    }
  }
  ~Process() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
    }
  }
  void Signal(int sig) { kill(pid_, sig); }
  bool Wait(Clock::duration limit) {
    return WaitFor(
        [&] {
          if (!exited_ && waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
          return exited_;
        },
        limit);
  }
  int status() const { return status_; }
  std::string Output() const { return ReadFile(output_); }

 private:
  fs::path output_;
  pid_t pid_ = -1;
  bool exited_ = false;
  int status_ = 0;
};

// The output of a run that ended within the limit with `code`.
inline std::string FinishedWith(Process& p, int code) {
  EXPECT_TRUE(p.Wait(kUploadLimit));
  const std::string out = p.Output();
  EXPECT_TRUE(WIFEXITED(p.status()) && WEXITSTATUS(p.status()) == code) << p.status() << "\n"
                                                                        << out;
  return out;
}

}  // namespace quobin::station_test
