// Ordvane, the editor: parses the command line, creates the video engine and
// the image tools, and starts the main window.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "editor/shell/frm_main.h"
#include "editor/shell/qt_editor_dialogs.h"
#include "platform/program_folder.h"
#include "video/engine/opencv_image_tools.h"
#include "video/engine/video_engine.h"

#ifndef ORDVANE_VERSION
#define ORDVANE_VERSION "0.1.0"
#endif

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ordvane"));
  QApplication::setApplicationVersion(QStringLiteral(ORDVANE_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("Video editor: plays a recording frame by frame, analyses it "
                                                  "and splices its motion into clips."));
  parser.addHelpOption();
  parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("Video file that the first Spool Load opens without asking."),
                               QStringLiteral("[FILE]"));
  if (!parser.parse(QApplication::arguments())) {
    std::fprintf(stderr, "Ordvane: %s\nTry 'Ordvane --help'.\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(QStringLiteral("help"))) parser.showHelp(0);
  if (parser.isSet(QStringLiteral("version"))) parser.showVersion();
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) {
    std::fprintf(stderr, "Ordvane: only one video file can be named.\nTry 'Ordvane --help'.\n");
    return 2;
  }

  // Declared before the window, so the window goes first and the engine's
  // destructor then finalises every writer still open.
  video::engine::VideoEngine engine;
  if (!files.isEmpty()) engine.SetStartupFile(files.front());
  video::engine::OpenCvImageTools tools(engine.Images());
  editor::QtEditorDialogs dialogs;

  editor::FrmMainOptions options;
  options.programFolder = platform::ProgramFolder();
  editor::FrmMain window(engine, tools, dialogs, options);
  return app.exec();
}
