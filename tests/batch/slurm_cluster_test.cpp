// The job-array scripts on a real one-node Slurm cluster that the test
// starts itself (munged, slurmctld and slurmd on free ports, with a
// configuration of its own): four tasks over eight recordings and the merge
// after them must give the report and the clips of one plain run. The node
// claims 8 cores, whatever the machine has, so that the four tasks of 2
// cores each run at the same time into the same folders.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <netinet/in.h>
#include <set>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/batch/burst_video.h"
#include "tests/support/program_run.h"

namespace batch {
namespace {

// Five minutes in milliseconds, used for the two plain runs and for the wait on the merge. Other
// commands keep the 30 seconds that Command() takes by default.
constexpr int kJobTimeoutMs = 300000;

// A file that cannot be opened gives a text naming its path, not an empty result. Two missing
// files at different paths therefore compare as different, so the report checks cannot pass
// because both reports are absent.
QByteArray Contents(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<cannot read " + path.toUtf8() + ">");
}

// True only if the file opens and every byte is accepted; a short or failed write gives false. The
// folder must exist already.
bool WriteText(const QString& path, const QByteArray& text) {
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Paths are relative to the folder, so trees under different roots can be compared, and the set
// makes the order of the directory walk irrelevant. A missing folder gives an empty set.
std::set<QString> FilesUnder(const QString& folder) {
  std::set<QString> files;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files.insert(QDir(folder).relativeFilePath(it.next()));
  return files;
}

// A port nobody listens on now; the daemons take it a moment later.
int FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroed, so the port is 0, which asks the kernel to pick a free one; getsockname then reads
  // back which it was. If either call fails, the result stays 0.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

// The name up to the first dot, so "host.example" gives "host". The last byte of the buffer is
// never handed to gethostname, so the name stays terminated even if it is cut.
QString ShortHostName() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return QString::fromLocal8Bit(name).section('.', 0, 0);
}

// Owns the daemons and the folder with their key, configuration, sockets and logs. Start() comes
// first; after it, Command() runs programs that find this cluster through the environment.
// Destruction stops the daemons, so the folder must outlive the object.
class OneNodeCluster {
 public:
  explicit OneNodeCluster(const QString& folder) : folder_(folder) {}
  ~OneNodeCluster() {
    // slurmd first: it ends the steps it runs; munged last, the others need it.
    for (auto it = daemons_.rbegin(); it != daemons_.rend(); ++it) {
      (*it)->terminate();
      // Up to 15 seconds for an orderly end, then a kill. The wait after it keeps the next daemon
      // from being stopped while this one is still running.
      if (!(*it)->waitForFinished(15000)) (*it)->kill();
      (*it)->waitForFinished();
    }
  }

  // False with what went wrong, the daemons' logs included.
  bool Start(std::string* error) {
    QDir dir(folder_);
    // Also creates the cluster folder itself, which must be there before the key is written into
    // it.
    for (const char* sub : {"state", "spool", "log"}) dir.mkpath(sub);
    QByteArray key(1024, '\0');
    // The bytes depend only on i, so every run writes the same key. Only the owner may read the
    // file, since munged objects to a key that others can read.
    for (int i = 0; i < key.size(); ++i) key[i] = static_cast<char>((i * 7919 + 13) ^ (i >> 3));
    if (!WriteText(Path("munge.key"), key) ||
        !QFile::setPermissions(Path("munge.key"), QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
      *error = "cannot write the munge key";
      return false;
    }
    // The single arg() calls fill %1 to %3, one each; the last call fills %4 to %10 in one pass,
    // so its seven paths must stay in the order of the markers. config_overrides makes slurmd
    // accept the 8 CPUs of the NodeName line on a smaller machine.
    const QString conf = QString(R"(ClusterName=ordvanetest
SlurmctldHost=%1(127.0.0.1)
SlurmctldPort=%2
SlurmdPort=%3
AuthType=auth/munge
AuthInfo=socket=%4
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=%5
SlurmdSpoolDir=%6
SlurmctldPidFile=%7
SlurmdPidFile=%8
SlurmctldLogFile=%9
SlurmdLogFile=%10
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
MpiDefault=none
SwitchType=switch/none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=node1 NodeAddr=127.0.0.1 CPUs=8 RealMemory=4000 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
)")
                             .arg(ShortHostName())
                             .arg(FreePort())
                             .arg(FreePort())
                             .arg(Path("munge.sock"), Path("state"), Path("spool"), Path("slurmctld.pid"),
                                  Path("slurmd.pid"), Path("log/slurmctld.log"), Path("log/slurmd.log"));
    if (!WriteText(Path("slurm.conf"), conf.toUtf8())) {
      *error = "cannot write slurm.conf";
      return false;
    }
    environment_ = QProcessEnvironment::systemEnvironment();
    // Must be set before the first Daemon() call, because each process gets a copy of the
    // environment as it is then.
    environment_.insert("SLURM_CONF", Path("slurm.conf"));

    Daemon("/usr/sbin/munged", {"--foreground", "--force", "--key-file=" + Path("munge.key"),
                                "--socket=" + Path("munge.sock"), "--pid-file=" + Path("munged.pid"),
                                "--log-file=" + Path("log/munged.log"), "--seed-file=" + Path("munge.seed")});
    // slurmctld and slurmd authenticate through this socket, so they start only once it exists.
    if (!WaitUntil([&] { return QFile::exists(Path("munge.sock")); })) return Failed("munged did not start", error);
    // -D keeps the daemon in the foreground, so that the QProcess stays attached to it and the
    // destructor can end it.
    Daemon("/usr/sbin/slurmctld", {"-D", "-i", "-f", Path("slurm.conf")});
    Daemon("/usr/sbin/slurmd", {"-D", "-N", "node1", "-f", Path("slurm.conf")});
    // The daemons tell nothing when they are ready: ask until the node is idle.
    if (!WaitUntil([&] { return Command("sinfo", {"-h", "-o", "%t"}).out.trimmed() == "idle"; }))
      return Failed("the node did not become idle", error);
    return true;
  }

  test::ProgramRun Command(const QString& program, const QStringList& arguments, int timeoutMs = 30000) const {
    return test::RunProgram(program, arguments, timeoutMs, environment_);
  }
  const QProcessEnvironment& Environment() const { return environment_; }
  // Reaches only commands run later, not daemons already started. Start() replaces the whole
  // environment, so a value set before it is lost.
  void SetEnvironment(const QString& name, const QString& value) { environment_.insert(name, value); }
  QString Logs() const {
    QString text;
    for (const char* log : {"log/munged.log", "log/slurmctld.log", "log/slurmd.log"})
      text += QString("--- %1\n").arg(log) + QString::fromUtf8(Contents(Path(log)).right(3000));
    return text;
  }

 private:
  QString Path(const QString& name) const { return QDir(folder_).filePath(name); }
  void Daemon(const QString& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment_);
    // Their logs go to the files of the configuration; Logs() shows them.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(program, arguments);
    // The order here is the order of starting, which the destructor walks backwards.
    daemons_.push_back(std::move(process));
  }
  template <typename Ready>
  bool WaitUntil(Ready ready) const {
    // 300 rounds with pauses of 200 ms make about 60 seconds, plus the time that ready() itself
    // takes.
    for (int i = 0; i < 300; ++i) {
      if (ready()) return true;
      for (const auto& daemon : daemons_)
        if (daemon->state() == QProcess::NotRunning) return false;
      QThread::msleep(200);
    }
    return false;
  }
  // Always false, so that Start() can report the error and return in one statement.
  bool Failed(const std::string& what, std::string* error) const {
    *error = what + "\n" + Logs().toStdString();
    return false;
  }

  QString folder_;
  QProcessEnvironment environment_;
  std::vector<std::unique_ptr<QProcess>> daemons_;
};

TEST(SlurmCluster, AJobArrayAndItsMergeGiveTheReportOfOneRun) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting munged, slurmctld and slurmd needs root";
  for (const char* program : {"/usr/sbin/munged", "/usr/sbin/slurmctld", "/usr/sbin/slurmd", "/usr/bin/sbatch"})
    if (!QFile::exists(program)) GTEST_SKIP() << program << " is missing: install slurm-wlm and munge";

  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  OneNodeCluster cluster(dir.filePath("cluster"));
  std::string error;
  ASSERT_TRUE(cluster.Start(&error)) << error;

  // Eight recordings, each with one burst at its own place (two for some).
  QStringList paths;
  for (int k = 0; k < 8; ++k) {
    const QString path = dir.filePath(QString("rec/cam%1.avi").arg(k));
    QDir().mkpath(dir.filePath("rec"));
    std::vector<test_support::Burst> bursts{{10 + 4 * k, 20 + 4 * k}};
    if (k % 3 == 1) bursts.push_back({60, 70});
    ASSERT_TRUE(test_support::WriteBurstVideo({path.toStdString(), 90, bursts}, &error)) << error;
    paths << path;
  }
  const QString list = dir.filePath("list.txt");
  ASSERT_TRUE(WriteText(list, (paths.join('\n') + "\n").toUtf8()));

  // The same list in one plain run.
  const QStringList settings{"--detector", "editor", "--drop-below", "2"};
  const test::ProgramRun single = test::RunProgram(
      ORDVANE_SPLICE_PROGRAM,
      settings + QStringList{"--quiet", "--inputs", list, "--into", dir.filePath("single"), "--report",
                             dir.filePath("single.csv")},
      kJobTimeoutMs);
  ASSERT_EQ(single.exitCode, 0) << single.err.toStdString();
  const test::ProgramRun singleJson = test::RunProgram(
      ORDVANE_SPLICE_PROGRAM,
      settings + QStringList{"--quiet", "--inputs", list, "--into", dir.filePath("single-json"), "--report", dir.filePath("single.json")},
      kJobTimeoutMs);
  ASSERT_EQ(singleJson.exitCode, 0) << singleJson.err.toStdString();

  cluster.SetEnvironment("ORDVANE_SPLICE", ORDVANE_SPLICE_PROGRAM);
  const QString out = dir.filePath("out");
  const test::ProgramRun submit =
      cluster.Command("bash", QStringList{SLURM_SCRIPTS "/submit.sh", "4", list, out} + settings);
  ASSERT_EQ(submit.exitCode, 0) << submit.err.toStdString();
  const QRegularExpressionMatch ids = QRegularExpression(R"(splice array (\d+), merge (\d+))").match(submit.out);
  ASSERT_TRUE(ids.hasMatch()) << submit.out.toStdString();

  // A job that waits for the merge is the event to wait on.
  const test::ProgramRun wait = cluster.Command(
      "sbatch", {"--wait", "--dependency=afterany:" + ids.captured(2), "--output=/dev/null", "--wrap", "true"},
      kJobTimeoutMs);
  ASSERT_EQ(wait.exitCode, 0) << wait.err.toStdString() << cluster.Logs().toStdString();

  QStringList logs = QDir(out + "/logs").entryList({"splice-*.log"}, QDir::Files);
  EXPECT_EQ(logs.size(), 4) << logs.join(' ').toStdString();
  const QString mergeLog = QString::fromUtf8(Contents(out + "/logs/merge-" + ids.captured(2) + ".log"));
  EXPECT_TRUE(mergeLog.contains("merged 8 inputs, 11 splices")) << mergeLog.toStdString();
  EXPECT_EQ(QDir(out + "/reports").entryList({"*.input.json"}, QDir::Files).size(), 8);
  EXPECT_EQ(Contents(out + "/report.csv"), Contents(dir.filePath("single.csv")));
  EXPECT_EQ(Contents(out + "/report.json").toStdString(), Contents(dir.filePath("single.json")).toStdString());
  EXPECT_EQ(FilesUnder(out + "/clips"), FilesUnder(dir.filePath("single")));
  EXPECT_EQ(FilesUnder(dir.filePath("single")).count("cam7/KQZT_39.avi"), 1u);
}

}  // namespace
}  // namespace batch
