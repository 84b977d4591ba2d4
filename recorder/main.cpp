// Tamblet: the camera recorder. Starts the window on the real video engine.
#include <QApplication>
#include <QCommandLineParser>
#include <cstdio>
#include <optional>

#include "recorder/error_code_text.h"
#include "recorder/recorder_window.h"
#include "recorder/stop_signals.h"
#include "video/engine/engine_factory.h"

namespace {

// Parsed before the QApplication exists, so --help and mistakes need no
// display and never open a window. Qt's own common options are accepted
// here and left to the QApplication. Gives the exit code when the program
// ends here, nothing when the window is to open.
std::optional<int> ExitCodeFromArguments(int& argc, char** argv, const QStringList& arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Camera recorder: chooses a camera, records it into an AVI file, plays a file back.");
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption errorText(
      "error-text", "Print the message shown for a video error code (from Errors.ini beside the program) and exit.",
      "code");
  parser.addOption(errorText);
  for (const char* name : {"platform", "style", "stylesheet", "display", "geometry", "qwindowgeometry"}) {
    QCommandLineOption qtOption(name, "", "value");
    qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qtOption);
  }
  for (const char* name : {"reverse", "widgetcount"}) {
    QCommandLineOption qtOption(name);
    qtOption.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(qtOption);
  }
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "Tamblet: %s\nTry 'Tamblet --help'.\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(help) || parser.isSet("help-all")) {
    // Without an application object the parser cannot know the program's name.
    std::fputs(qPrintable(parser.helpText().replace("<executable_name>", "Tamblet")), stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("Tamblet %s\n", ORDVANE_VERSION);
    return 0;
  }
  if (parser.isSet(errorText)) {
    bool isNumber = false;
    const int code = parser.value(errorText).toInt(&isNumber);
    if (!isNumber || code < -32768 || code > 32767) {
      std::fprintf(stderr, "Tamblet: --error-text takes a number from -32768 to 32767\n");
      return 2;
    }
    QCoreApplication console(argc, argv);  // the program's folder comes from it
    std::printf("%s\n", qPrintable(recorder::ErrorCodeText(static_cast<std::int16_t>(code))));
    return 0;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::fprintf(stderr, "Tamblet: takes no file names (got '%s').\nTry 'Tamblet --help'.\n",
                 qPrintable(parser.positionalArguments().first()));
    return 2;
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  QCoreApplication::setApplicationName("Tamblet");
  QCoreApplication::setApplicationVersion(ORDVANE_VERSION);
  if (std::optional<int> exitCode = ExitCodeFromArguments(argc, argv, arguments)) return *exitCode;

  recorder::BlockStopSignals();
  QApplication app(argc, argv);
  recorder::StopSignals stopSignals;
  QObject::connect(&stopSignals, &recorder::StopSignals::Received, &app, &QCoreApplication::quit);

  // The engine outlives the window and is destroyed on every way out of the
  // event loop, which finalises a recording still running.
  const video::engine::VideoEngineParts engine = video::engine::CreateVideoEngine();
  recorder::RecorderWindow window(*engine.control);
  window.show();
  return app.exec();
}
