// Child processes for chaos runs: posix_spawn with stdout on a pipe.
#include "tools/pbsim/chaos/chaos_jobs.h"

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>

extern char** environ;

namespace pbsim {

namespace {

struct Child {
  uint64_t seed = 0;
  pid_t pid = -1;
  int out = -1;
  std::string text;
};

bool Spawn(const std::string& program, const std::vector<std::string>& arguments, uint64_t seed, Child& child) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  args.push_back("--run-seed");
  args.push_back(std::to_string(seed));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return false;
  }
  child.seed = seed;
  child.pid = pid;
  child.out = fds[0];
  return true;
}

ChaosJobResult Finish(Child& child) {
  ChaosJobResult r;
  r.seed = child.seed;
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string& text = child.text;
  const size_t end = text.find('\n');
  r.line = text.substr(0, end);
  const size_t at = text.find("virtual_ms ");
  if (at != std::string::npos) r.virtual_ms = static_cast<uint32_t>(std::stoul(text.substr(at + 11)));
  r.passed = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (WIFSIGNALED(status))
    r.line = "seed " + std::to_string(child.seed) + ": the run ended on signal " + std::to_string(WTERMSIG(status)) +
             (r.line.empty() ? "" : " after: " + r.line);
  else if (!r.passed && r.line.empty())
    r.line = "seed " + std::to_string(child.seed) + ": the run exited with " + std::to_string(WEXITSTATUS(status));
  return r;
}

}  // namespace

bool ChaosJobsSupported() { return true; }

std::string SelfProgram(const char* argv0) {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string(argv0) : self.string();
}

std::vector<ChaosJobResult> RunChaosJobs(const std::string& program, const std::vector<std::string>& arguments,
                                         uint64_t first, uint64_t last, int jobs) {
  std::signal(SIGPIPE, SIG_IGN);
  std::map<uint64_t, ChaosJobResult> done;
  std::vector<Child> running;
  uint64_t next = first;
  bool more = first <= last;
  while (more || !running.empty()) {
    while (more && static_cast<int>(running.size()) < jobs) {
      Child child;
      if (!Spawn(program, arguments, next, child)) {
        ChaosJobResult r;
        r.seed = next;
        r.line = "seed " + std::to_string(next) + ": cannot start " + program + ": " + std::strerror(errno);
        done[next] = r;
      } else {
        running.push_back(std::move(child));
      }
      more = next < last;
      ++next;
    }
    std::vector<pollfd> fds;
    for (const Child& c : running) fds.push_back({c.out, POLLIN, 0});
    if (fds.empty()) continue;
    if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) break;
    for (size_t i = fds.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(running[i].out, buffer, sizeof buffer);
      if (n > 0) {
        running[i].text.append(buffer, static_cast<size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      close(running[i].out);
      done[running[i].seed] = Finish(running[i]);
      running.erase(running.begin() + static_cast<long>(i));
    }
  }
  std::vector<ChaosJobResult> results;
  for (auto& [seed, r] : done) results.push_back(std::move(r));
  return results;
}

}  // namespace pbsim
