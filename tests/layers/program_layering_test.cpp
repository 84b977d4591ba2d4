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
#include <QLibraryInfo>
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
  const QRegularExpression engineInside(QStringLiteral(R"(^"(media/|capture/|video/engine/(?!engine_factory\.h")))"));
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
// detector or rules: of the batch splicer it reaches the reports alone,
// which see no FFmpeg and no OpenCV.
TEST(ProgramLayering, MotionCoreSeesNoMediaNoFilesAndNoProgram) {
  struct Case {
    const char* folder;
    const char* forbidden;
    bool followed;  // every file reached, or only the folder's own includes
  };
  const Case cases[] = {
      {"motion", R"(^(<(lib(av|sw)[a-z]*/|Qt(Gui|Widgets)/|Q(Image|Pixmap|Painter|Widget|File|Dir|FileInfo|Settings)>|)"
                 R"(fstream>|filesystem>)|"(batch|headless|editor|recorder|video|media|capture|platform)/))", true},
      {"headless", R"(^"batch/(?!(reports|common)/))", true},
      // What a run found and its pages are read without decoding anything.
      {"batch/reports", R"(^(<(lib(av|sw)[a-z]*/|opencv2/)|"(media|capture)/))", true},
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

// Every library and program, read from the sources: following every project
// include from a folder reaches only the folders it may use, and Qt only as
// far as it may see it (the window programs any of it). The build checks what each
// target links; this catches what a link cannot show, as every target has
// the whole source tree and the system's FFmpeg on its include path, and
// Qt's root folder holds every module's headers as <QtGui/...>.
TEST(ProgramLayering, EachLibraryReachesOnlyTheFoldersBelowIt) {
  enum class Qt { None, CoreOnly, Any };
  struct Case {
    const char* folder;
    Qt qt;
    const char* allowed;  // the project files its includes may reach
  };
  const Case cases[] = {
      {"media", Qt::None, R"(^(media/|video/video_errors\.h$))"},
      {"capture", Qt::CoreOnly, R"(^(capture/|media/|platform/url_redaction\.h$|video/video_errors\.h$))"},
      {"platform", Qt::CoreOnly, R"(^platform/)"},
      {"batch", Qt::CoreOnly, R"(^(batch/|motion/|media/|platform/|video/video_errors\.h$))"},
      {"batch/common", Qt::CoreOnly, R"(^(batch/common/|platform/))"},
      {"batch/scan", Qt::None,
       R"(^(batch/(scan|common)/|media/|motion/|platform/usable_cores\.h$|video/video_errors\.h$))"},
      {"batch/reports", Qt::CoreOnly,
       R"(^(batch/(reports|common)/|motion/(event_planner|splice_tracker)\.h$|platform/))"},
      {"batch/clips", Qt::CoreOnly, R"(^(batch/(clips|scan|common)/|motion/|media/|platform/|video/video_errors\.h$))"},
      {"batch/job", Qt::CoreOnly,
       R"(^(batch/(job|reports|clips|scan|common)/|motion/|media/|platform/|video/video_errors\.h$))"},
      {"batch/sharding", Qt::CoreOnly,
       R"(^(batch/(sharding|job|reports|clips|scan|common)/|motion/|media/|platform/|video/video_errors\.h$))"},
      {"headless", Qt::CoreOnly,
       R"(^(headless/|batch/|capture/|motion/|media/|platform/|video/video_errors\.h$))"},
      {"editor", Qt::Any,
       R"(^(editor/|motion/|platform/|video/[a-z_]+\.h$|video/engine/engine_factory\.h$))"},
      {"recorder", Qt::Any, R"(^(recorder/|platform/|video/[a-z_]+\.h$|video/engine/engine_factory\.h$))"},
  };
  const QString qtCore = QLibraryInfo::path(QLibraryInfo::HeadersPath) + "/QtCore/";
  ASSERT_TRUE(QFile::exists(qtCore + "QString")) << "Qt Core's headers not found in " << qtCore.toStdString();
  const QRegularExpression qtInclude(QStringLiteral(R"(^<(Qt[A-Za-z]*/)?(Q[A-Za-z]*)>$)"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const QList<Include> includes = ReachableIncludes(c.folder);
    ASSERT_GT(includes.size(), 10) << "sources not found under " << c.folder;
    const QRegularExpression allowed(QString::fromUtf8(c.allowed));
    ASSERT_TRUE(allowed.isValid()) << allowed.errorString().toStdString();
    QStringList bad;
    for (const Include& inc : includes) {
      if (inc.target.startsWith('"')) {
        const QString path = inc.target.mid(1, inc.target.size() - 2);
        if (QFile::exists(SourceDir() + "/" + path) && !allowed.match(path).hasMatch())
          bad << inc.from + ": " + inc.target;
        continue;
      }
      const auto qt = qtInclude.match(inc.target);
      if (!qt.hasMatch()) continue;
      const bool core = (qt.captured(1).isEmpty() || qt.captured(1) == "QtCore/") &&
                        QFile::exists(qtCore + qt.captured(2));
      if (c.qt == Qt::None || (c.qt == Qt::CoreOnly && !core)) bad << inc.from + ": " + inc.target;
    }
    EXPECT_TRUE(bad.isEmpty()) << bad.join("\n").toStdString();
  }
}

}  // namespace
