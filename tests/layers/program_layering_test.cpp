// What the editor, the recorder and their programs see of the engine, read
// from the sources: following every project include from them, no file
// reached includes OpenCV or FFmpeg, and nothing of the engine is reached
// but its factory. (OpenCV's headers are not on these targets' include path,
// so a slip there also fails to compile; FFmpeg's lie in the system's own
// include folder on Debian, so only this reading catches them.)
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace {

QString SourceDir() { return QStringLiteral(ORDVANE_SOURCE_DIR); }

struct Include {
  QString from;    // file, relative to the source tree
  QString target;  // as written: <...> or "..."
};

QList<Include> IncludesOf(const QString& file) {
  static const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"][^>"]+[>"]))"),
                                          QRegularExpression::MultilineOption);
  QList<Include> out;
  QFile f(SourceDir() + "/" + file);
  if (!f.open(QIODevice::ReadOnly)) return out;
  const QString text = QString::fromUtf8(f.readAll());
  for (auto m = include.globalMatch(text); m.hasNext();) out.push_back({file, m.next().captured(1)});
  return out;
}

// Every include of every project file reached from the files under folder,
// following quoted includes that name a file of the source tree.
QList<Include> ReachableIncludes(const QString& folder) {
  QStringList pending;
  QDirIterator it(SourceDir() + "/" + folder, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) pending << QDir(SourceDir()).relativeFilePath(it.next());
  QSet<QString> seen(pending.begin(), pending.end());
  QList<Include> all;
  while (!pending.isEmpty()) {
    const QString file = pending.takeLast();
    for (const Include& inc : IncludesOf(file)) {
      all.push_back(inc);
      if (!inc.target.startsWith('"')) continue;
      const QString path = inc.target.mid(1, inc.target.size() - 2);
      if (!seen.contains(path) && QFile::exists(SourceDir() + "/" + path)) {
        seen.insert(path);
        pending << path;
      }
    }
  }
  return all;
}

TEST(ProgramLayering, EditorAndRecorderSeeNeitherOpenCvNorFfmpegNorTheEnginesInside) {
  const QRegularExpression mediaLibrary(QStringLiteral(R"(^<(opencv2/|lib(av|sw)[a-z]*/))"));
  const QRegularExpression engineInside(QStringLiteral(R"(^"video/(media/|engine/(?!engine_factory\.h")))"));
  for (const char* folder : {"editor", "recorder"}) {
    SCOPED_TRACE(folder);
    const QList<Include> includes = ReachableIncludes(folder);
    ASSERT_GT(includes.size(), 20) << "sources not found under " << folder;
    bool reachesFactory = false;
    QStringList bad;
    for (const Include& inc : includes) {
      if (inc.target == "\"video/engine/engine_factory.h\"") reachesFactory = true;
      if (mediaLibrary.match(inc.target).hasMatch() || engineInside.match(inc.target).hasMatch())
        bad << inc.from + ": " + inc.target;
    }
    EXPECT_TRUE(bad.isEmpty()) << bad.join("\n").toStdString();
    // The program's main() makes its engine through the factory.
    EXPECT_TRUE(reachesFactory);
  }
}

// The motion core decides on pictures and answers alone: following its
// includes reaches no FFmpeg, no GUI or file classes, and no other part of
// the suite; and the recorder watches with it, not with the batch splicer's
// detector or rules.
TEST(ProgramLayering, MotionCoreSeesNoMediaNoFilesAndNoProgram) {
  struct Case {
    const char* folder;
    const char* forbidden;
    bool followed;  // every file reached, or only the folder's own includes
  };
  const Case cases[] = {
      {"motion", R"(^(<(lib(av|sw)[a-z]*/|Qt(Gui|Widgets)/|Q(Image|Pixmap|Painter|Widget|File|Dir|FileInfo|Settings)>|)"
                 R"(fstream>|filesystem>)|"(batch|headless|editor|recorder|video|platform)/))", true},
      {"headless", R"(^"batch/(detector_|scene_|frame_analyser|splice_|clip_planner|motion_meter))", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    QList<Include> includes;
    if (c.followed) {
      includes = ReachableIncludes(c.folder);
    } else {
      QDirIterator it(SourceDir() + "/" + c.folder, {"*.h", "*.cpp"}, QDir::Files, QDirIterator::Subdirectories);
      while (it.hasNext()) includes += IncludesOf(QDir(SourceDir()).relativeFilePath(it.next()));
    }
    ASSERT_GT(includes.size(), 10) << "sources not found under " << c.folder;
    const QRegularExpression forbidden(QString::fromUtf8(c.forbidden));
    ASSERT_TRUE(forbidden.isValid()) << forbidden.errorString().toStdString();
    QStringList bad;
    for (const Include& inc : includes)
      if (forbidden.match(inc.target).hasMatch()) bad << inc.from + ": " + inc.target;
    EXPECT_TRUE(bad.isEmpty()) << bad.join("\n").toStdString();
  }
}

}  // namespace
