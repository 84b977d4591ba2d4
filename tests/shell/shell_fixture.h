#pragma once
// A main window on the fake video control, with the splash skipped and a
// program folder of its own (so each test decides what "ERRORS.ini" holds).

#include <QAbstractButton>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>
#include <ostream>

#include "editor/shell/editor_dialogs.h"
#include "editor/shell/frm_main.h"
#include "video/fake/fake_video.h"

// Readable failures for Qt strings.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << '{' << ('"' + list.join("\", \"") + '"').toStdString() << '}';
}

namespace editor::testing {

class ScriptedDialogs : public EditorDialogs {
 public:
  QString saveOutputFile;
  QString browseFolder;
  QString SaveOutputFile(QWidget*) override { return saveOutputFile; }
  QString BrowseFolder(QWidget*) override { return browseFolder; }
};

inline void WriteFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  if (file.open(QIODevice::WriteOnly)) file.write(content);
}

class ShellFixture {
 public:
  ShellFixture() : tools(fake.log) {}

  // Builds the window; start-up runs here.
  FrmMain& Open(FrmMainOptions options = {}) {
    options.programFolder = folder.path();
    if (options.splash == SplashMode::Modal && !options.onSplash) options.splash = SplashMode::Skip;
    window = std::make_unique<FrmMain>(fake, tools, dialogs, std::move(options));
    return *window;
  }

  template <class T = QWidget>
  T* Find(const char* name) const {
    return window->findChild<T*>(QString::fromLatin1(name));
  }
  void Click(const char* name) const { Find<QAbstractButton>(name)->click(); }
  QString Panel1() const { return window->Widgets().statusPanel1->text(); }

  QTemporaryDir folder;
  video::fake::FakeVideo fake;
  video::fake::FakeTools tools;
  ScriptedDialogs dialogs;
  std::unique_ptr<FrmMain> window;
};

}  // namespace editor::testing
