#pragma once
// The child's half of starting a program for a test: in the forked child, moves to `dir`, reads
// nothing (standard input from /dev/null), writes standard output and error into `output`, and
// runs args[0] with `args`. Never returns; exit status 127 when any of that fails.

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quobin::testing {

[[noreturn]] inline void ExecWithOutput(const std::vector<std::string>& args,
                                        const std::string& dir, const std::string& output) {
  if (chdir(dir.c_str()) != 0) _exit(127);
  const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int null = open("/dev/null", O_RDONLY);
  if (fd < 0 || null < 0) _exit(127);
  dup2(null, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace quobin::testing
