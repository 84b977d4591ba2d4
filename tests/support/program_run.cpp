#include "tests/support/program_run.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <vector>

namespace test {
namespace {

// Both ends close on exec; the child's copies are made by dup2.
bool MakePipe(int ends[2]) { return ::pipe2(ends, O_CLOEXEC) == 0; }

}  // namespace

ProgramRun RunProgram(const QString& program, const QStringList& arguments, int timeoutMs,
                      const QProcessEnvironment& environment) {
  ProgramRun run;
  QList<QByteArray> argumentBytes{program.toLocal8Bit()};
  for (const QString& argument : arguments) argumentBytes << argument.toLocal8Bit();
  QList<QByteArray> environmentBytes;
  for (const QString& entry : environment.toStringList()) environmentBytes << entry.toLocal8Bit();
  std::vector<char*> argv, envp;
  // The vectors hold bare pointers into these byte arrays, so both lists must stay alive and
  // unchanged until the spawn.
  for (QByteArray& bytes : argumentBytes) argv.push_back(bytes.data());
  for (QByteArray& bytes : environmentBytes) envp.push_back(bytes.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int out[2], err[2];
  if (!MakePipe(out)) return run;
  if (!MakePipe(err)) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);  // nothing to read
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The parent's write ends are closed by now; while it held them, the reads below would not see
  // end of file.
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }

  QByteArray outBytes, errBytes;
  QElapsedTimer clock;
  clock.start();
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  QByteArray* sinks[2] = {&outBytes, &errBytes};
  int openPipes = 2;
  bool timedOut = false;
  while (openPipes > 0) {
    const qint64 left = timeoutMs - clock.elapsed();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left)) < 0) continue;  // EINTR
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<qsizetype>(got));
      } else if (got == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        // poll skips negative descriptors, so the slot can stay in the array while the other pipe
        // is still read.
        fds[i].fd = -1;
        --openPipes;
      }
    }
  }
  for (pollfd& fd : fds)
    if (fd.fd >= 0) ::close(fd.fd);
  // The kill must come before waitpid, which would otherwise block until the child ended by
  // itself.
  if (timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) return run;
  run.finished = true;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = QString::fromLocal8Bit(outBytes);
  run.err = QString::fromLocal8Bit(errBytes);
  return run;
}

int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

}  // namespace test
