// Ordvane, the editor: reads the command line, creates the video engine and
// the image tools, and starts the main window.

#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>

#include "editor/shell/frm_main.h"
#include "editor/shell/messages.h"
#include "editor/shell/qt_editor_dialogs.h"
#include "platform/program_folder.h"
#include "video/engine/engine_factory.h"

#ifndef ORDVANE_VERSION
// Used only when the build defines no version. A replacement must also be a string literal,
// because QStringLiteral takes it in main.
#define ORDVANE_VERSION "0.1.0"
#endif

namespace {

// The toolkit's own options (-platform offscreen, -style ...), accepted here
// and left for QApplication, which takes them out of the arguments itself.
void AcceptToolkitOptions(QCommandLineParser& parser) {
  // These options are declared with a value, so the parser takes the next word along with them. In
  // "-platform offscreen clip.avi" the word offscreen would otherwise count as a file, and two
  // files end the program with 2.
  for (const char* name : {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
                           "qwindowicon", "icon", "qwindowtitle", "title", "session", "display", "style",
                           "stylesheet", "qmljsdebugger"}) {
    QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // These are plain switches without a value, so a file name that follows one stays a positional
  // argument.
  for (const char* name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
    QCommandLineOption option(QString::fromLatin1(name));
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication::setApplicationName(QStringLiteral("Ordvane"));
  QCoreApplication::setApplicationVersion(QStringLiteral(ORDVANE_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Video editor: plays a recording frame by frame, analyses every frame, splices its motion into clips."));
  // Makes "-platform" one long option; by default the parser would read it as a row of
  // single-letter options.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("FILE"),
                               QStringLiteral("Video file that the first Spool Load opens without asking."),
                               QStringLiteral("[FILE]"));
  const QCommandLineOption errorText(
      QStringLiteral("error-text"),
      QStringLiteral("Print the message shown for a video error code (from ERRORS.ini beside the program) and exit."),
      QStringLiteral("code"));
  parser.addOption(errorText);
  AcceptToolkitOptions(parser);

  QStringList arguments;
  // No application object exists yet to supply the arguments, so they are converted here from the
  // local encoding. The program name stays first, where parse expects it.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  // Unlike process, parse returns on a mistake instead of ending the program, which leaves the
  // message and the exit code 2 to the code below.
  const bool parsed = parser.parse(arguments);
  const QStringList files = parser.positionalArguments();

  // Help, version and mistakes are answered before any window or display.
  if (!parsed || files.size() > 1) {
    const QString why = parsed ? QStringLiteral("only one video file can be named") : parser.errorText();
    std::fprintf(stderr, "Ordvane: %s\nTry 'Ordvane --help'.\n", qPrintable(why));
    return 2;
  }
  // The help-all option is registered together with help but is not covered by the returned
  // option, so it is asked for by name.
  const bool wantsHelp = parser.isSet(help) || parser.isSet(QStringLiteral("help-all"));
  if (wantsHelp || parser.isSet(version)) {
    // A console application object is enough here and needs no display. showHelp and showVersion
    // both end the process, so help wins when both are asked for and nothing below runs.
    QCoreApplication console(argc, argv);
    if (wantsHelp) parser.showHelp(0);
    parser.showVersion();
  }

  if (parser.isSet(errorText)) {
    QCoreApplication console(argc, argv);
    bool isNumber = false;
    const int code = parser.value(errorText).toInt(&isNumber);
    // The range is checked before the cast to 16 bits: 40000 would otherwise turn into -25536 and
    // print the text of another code. Text that is no number makes toInt return 0, so only
    // isNumber tells it from a real 0.
    if (!isNumber || code < -32768 || code > 32767) {
      std::fprintf(stderr, "Ordvane: --error-text takes a number from -32768 to 32767\n");
      return 2;
    }
    std::printf("%s\n", qPrintable(editor::ErrorText(static_cast<std::int16_t>(code), platform::ProgramFolder())));
    return 0;
  }

  // Gets the untouched argc and argv, so the toolkit options that the parser merely accepted take
  // effect here.
  QApplication app(argc, argv);

  // Declared before the window, so the window goes first and the engine's
  // destructor then finalises every writer still open.
  video::engine::VideoEngineOptions engineOptions;
  if (!files.isEmpty()) engineOptions.startupFile = files.front();
  const video::engine::VideoEngineParts engine = video::engine::CreateVideoEngine(engineOptions);
  editor::QtEditorDialogs dialogs;

  editor::FrmMainOptions options;
  options.programFolder = platform::ProgramFolder();
  editor::FrmMain window(*engine.control, *engine.tools, dialogs, options);
  return app.exec();
}
