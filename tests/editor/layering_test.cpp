// The editor's layering, read from its sources: the analysis, the splicer
// and the snapshot see only their own folder, the video interfaces and the
// platform helpers (plus the splice rules, a library of pure rules without
// widgets that the batch splicer shares); none of them includes a widget
// header or the shell's widget table. Inside the shell, the spool player
// knows no other subsystem. Nothing in the editor includes FFmpeg or OpenCV.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>

namespace {

QString SourceDir() { return QStringLiteral(ORDVANE_SOURCE_DIR); }

// Every #include of the files below folder (relative to the source tree).
QStringList IncludesUnder(const QString& folder, const QStringList& nameFilters = {"*.h", "*.cpp"}) {
  QStringList includes;
  const QRegularExpression include(QStringLiteral(R"(^\s*#\s*include\s*([<"][^>"]+[>"]))"),
                                   QRegularExpression::MultilineOption);
  QDirIterator it(SourceDir() + "/" + folder, nameFilters, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) continue;
    const QString text = QString::fromUtf8(file.readAll());
    const QString name = QDir(SourceDir()).relativeFilePath(path);
    for (auto m = include.globalMatch(text); m.hasNext();) includes << name + ": " + m.next().captured(1);
  }
  return includes;
}

QStringList Matching(const QStringList& includes, const QRegularExpression& bad) {
  QStringList out;
  for (const QString& line : includes)
    if (bad.match(line.section(": ", 1)).hasMatch()) out << line;
  return out;
}

TEST(EditorLayering, SubsystemsSeeOnlyTheirOwnFolderAndNoWidgets) {
  struct Case {
    const char* folder;
    const char* allowedEditorPrefix;
  };
  const Case cases[] = {
      {"editor/analysis", "editor/analysis/"},
      {"editor/splicer", "editor/splicer/"},
      {"editor/snapshot", "editor/snapshot/"},
  };
  const QRegularExpression widgets(
      QStringLiteral(R"(^<Q(Widget|Label|CheckBox|Slider|PushButton|LineEdit|ListWidget|ButtonGroup|StatusBar|)"
                     R"(GroupBox|AbstractButton|AbstractSlider|Frame|Dialog|FileDialog|MainWindow)>$)"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    const QStringList includes = IncludesUnder(c.folder);
    ASSERT_FALSE(includes.isEmpty()) << "no sources found under " << c.folder;
    QStringList foreign;
    for (const QString& line : includes) {
      const QString target = line.section(": ", 1);
      if (!target.startsWith("\"editor/")) continue;
      if (target.startsWith(QStringLiteral("\"") + c.allowedEditorPrefix)) continue;
      if (target == "\"editor/splicer/splice_rules.h\"") continue;
      foreign << line;
    }
    EXPECT_TRUE(foreign.isEmpty()) << foreign.join("\n").toStdString();
    const QStringList widgetIncludes = Matching(includes, widgets);
    EXPECT_TRUE(widgetIncludes.isEmpty()) << widgetIncludes.join("\n").toStdString();
  }
}

TEST(EditorLayering, SpoolPlayerKnowsNoOtherSubsystem) {
  const QStringList includes = IncludesUnder("editor/shell", {"spool_player.*"});
  ASSERT_FALSE(includes.isEmpty());
  const QStringList foreign =
      Matching(includes, QRegularExpression(QStringLiteral(R"(^"editor/(analysis|splicer|snapshot)/)")));
  // Its image handles name the analysis images they hand over; nothing else.
  QStringList unexpected;
  for (const QString& line : foreign)
    if (!line.endsWith("\"editor/analysis/analysis_images.h\"")) unexpected << line;
  EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join("\n").toStdString();
}

TEST(EditorLayering, NoFfmpegOrOpenCvInTheEditor) {
  const QStringList bad =
      Matching(IncludesUnder("editor"), QRegularExpression(QStringLiteral(R"(^<(lib(av|sw)|opencv))")));
  EXPECT_TRUE(bad.isEmpty()) << bad.join("\n").toStdString();
}

}  // namespace
