#include "batch/batch_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "platform/usable_cores.h"

namespace batch {

namespace {

// cam.avi gives cam, or cam_avi with keepExtension. A name that is all extension, such as .avi,
// has an empty base name and becomes _avi; a plain cam becomes cam_clips.
QString FolderName(const QFileInfo& input, bool keepExtension) {
  const QString fileName = input.fileName();
  QString name = input.completeBaseName();
  if (keepExtension || name.isEmpty() || name == fileName) name = QString(fileName).replace('.', '_');
  // A file without an extension would share its own name with the folder.
  if (name == fileName) name += "_clips";
  return name;
}

}  // namespace

std::vector<std::string> ClipFolders(const std::vector<std::string>& inputs, const std::string& intoFolder) {
  const QString into = QString::fromStdString(intoFolder);
  if (!into.isEmpty() && inputs.size() == 1) return {intoFolder};

  auto place = [&](const QFileInfo& info, bool keepExtension) {
    const QString parent = into.isEmpty() ? info.absolutePath() : into;
    return QDir(parent).filePath(FolderName(info, keepExtension));
  };
  std::map<QString, int> uses;
  // All inputs are counted before any folder is given out, so that the first of two colliding
  // names also keeps its extension.
  for (const std::string& input : inputs) ++uses[place(QFileInfo(QString::fromStdString(input)), false)];
  std::vector<std::string> folders;
  std::set<QString> taken;
  for (const std::string& input : inputs) {
    const QFileInfo info(QString::fromStdString(input));
    const QString plain = place(info, false);
    const QString named = uses[plain] > 1 ? place(info, true) : plain;
    // Equal file names from different folders, all sent into one folder.
    QString folder = named;
    // insert fails for a folder already given out, so the number rises from 2 until a free one is
    // found.
    for (int n = 2; !taken.insert(folder).second; ++n) folder = named + "_" + QString::number(n);
    folders.push_back(folder.toStdString());
  }
  return folders;
}

std::vector<std::string> DistinctInputs(const std::vector<std::string>& inputs) {
  std::vector<std::string> distinct;
  std::set<QString> seen;
  for (const std::string& input : inputs) {
    const QFileInfo info(QString::fromStdString(input));
    // The canonical path resolves links, so two routes to one file give one key. It is empty for a
    // missing file, hence the absolute path there. The first spelling given is kept.
    const QString key = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    if (seen.insert(key).second) distinct.push_back(input);
  }
  return distinct;
}

std::vector<std::unique_ptr<FileProgress>> MakeProgress(std::size_t count) {
  std::vector<std::unique_ptr<FileProgress>> progress;
  for (std::size_t i = 0; i < count; ++i) progress.push_back(std::make_unique<FileProgress>());
  return progress;
}

std::vector<FileResult> RunAll(const BatchOptions& options, const std::vector<std::string>& clipFolders,
                               std::vector<std::unique_ptr<FileProgress>>& progress, const std::atomic<bool>& cancel,
                               const RunHooks& hooks) {
  const std::size_t count = options.inputs.size();
  std::vector<FileResult> results(count);
  const int workers = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(options.jobs), count));
  JobSettings job = options.job;
  // The decoders share the cores between the files that run at once.
  const int cores = platform::UsableCores();
  if (job.decoderThreads == 0 && workers > 1) job.decoderThreads = std::max(1, cores / workers);

  auto run = [&](std::size_t i) {
    if (cancel) {
      results[i].file = options.inputs[i];
      results[i].status = FileResult::Status::Failed;
      results[i].message = "not started: the run was stopped";
      return;
    }
    if (hooks.starting) hooks.starting(i);
    results[i] = RunFileJob(options.inputs[i], clipFolders[i], job, *progress[i], cancel);
    if (hooks.finished) hooks.finished(i, results[i]);
  };
  const std::size_t alone = std::min(hooks.aloneFirst, count);
  for (std::size_t i = 0; i < alone; ++i) run(i);
  std::atomic<std::size_t> next{alone};
  auto work = [&] {
    for (std::size_t i = next++; i < count; i = next++) run(i);
  };
  std::vector<std::thread> threads;
  for (int w = 1; w < workers; ++w) threads.emplace_back(work);
  work();
  for (std::thread& t : threads) t.join();
  return results;
}

}  // namespace batch
