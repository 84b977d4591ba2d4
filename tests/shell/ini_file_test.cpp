// Error texts through "ERRORS.ini" and the INI reader behind them.

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>
#include <optional>

#include <sys/stat.h>

#include "editor/shell/messages.h"
#include "platform/ini_file.h"
#include "tests/shell/shell_fixture.h"
#include "video/fake/fake_video.h"

namespace {

using editor::testing::WriteFile;

// One row of the look-up table. The file is held as raw bytes, not as a QString, so that a row can
// carry a byte order mark, Latin-1 text or bytes that are no text at all.
struct ErrorTextCase {
  const char* name;
  // An empty array differs from nullopt: it writes a file of zero bytes, so the two kinds of row
  // reach the same fallback by different ways.
  std::optional<QByteArray> file;  // nullopt: no ERRORS.ini at all
  std::int16_t code;
  QString expected;
};

// The fallback text keeps one place for the sign: 5 gives "Error Code: 5" and -3 gives "Error
// Code:-3", with the minus where the blank would be. An entry whose value is empty after trimming
// and unquoting counts as missing and gives the fallback too.
TEST(ErrorText, LooksUpTheCodeOrFallsBackToItsKey) {
  // Well over the limit of 254 characters, so 46 of the 300 must be cut off.
  const QString long300 = QString(300, u'x');
  const ErrorTextCase cases[] = {
      {"no file, positive", std::nullopt, 5, "Error Code: 5"},
      {"no file, zero", std::nullopt, 0, "Error Code: 0"},
      {"no file, negative", std::nullopt, -3, "Error Code:-3"},
      {"entry present", "[ERROR_CODES]\n5=Disk on fire\n", 5, "Disk on fire"},
      {"blanks around the value", "[ERROR_CODES]\n5=   spaced out   \n", 5, "spaced out"},
      {"entry present but empty", "[ERROR_CODES]\n5=\n", 5, "Error Code: 5"},
      {"entry of only blanks", "[ERROR_CODES]\n5=    \n", 5, "Error Code: 5"},
      {"negative entry", "[ERROR_CODES]\n-3=Minus three\n", -3, "Minus three"},
      {"zero entry", "[ERROR_CODES]\n0=Nothing wrong\n", 0, "Nothing wrong"},
      {"double quotes", "[ERROR_CODES]\n5=\"  quoted  \"\n", 5, "  quoted  "},
      {"single quotes", "[ERROR_CODES]\n5='single'\n", 5, "single"},
      {"unmatched quotes stay", "[ERROR_CODES]\n5=\"half'\n", 5, "\"half'"},
      {"only quotes: empty", "[ERROR_CODES]\n5=\"\"\n", 5, "Error Code: 5"},
      {"300 characters cut to 254", "[ERROR_CODES]\n5=" + long300.toUtf8() + "\n", 5, QString(254, u'x')},
      {"key with blanks in the file", "[ERROR_CODES]\n   5   = padded key\n", 5, "padded key"},
      {"section in another case", "[error_codes]\n5=lower section\n", 5, "lower section"},
      {"section name with blanks", "[  Error_Codes  ]\n5=spaced section\n", 5, "spaced section"},
      {"key in another section", "[OTHER]\n5=wrong\n[ERROR_CODES]\n6=six\n", 5, "Error Code: 5"},
      {"entry before any section", "5=orphan\n[ERROR_CODES]\n", 5, "Error Code: 5"},
      {"other key only", "[ERROR_CODES]\n15=fifteen\n", 5, "Error Code: 5"},
      {"CRLF line ends", "[ERROR_CODES]\r\n4=four\r\n5=five\r\n", 5, "five"},
      {"comments skipped", "; 5=no\n[ERROR_CODES]\n# 5=no\n;5=no\n5=yes\n", 5, "yes"},
      {"first of two entries", "[ERROR_CODES]\n5=first\n5=second\n", 5, "first"},
      {"second section of the same name", "[ERROR_CODES]\n4=four\n[x]\n[ERROR_CODES]\n5=later\n", 5, "later"},
      {"'=' inside the value", "[ERROR_CODES]\n5=a=b\n", 5, "a=b"},
      {"UTF-8 byte order mark", "\xEF\xBB\xBF[ERROR_CODES]\n5=bom\n", 5, "bom"},
      {"UTF-8 text", "[ERROR_CODES]\n5=Datei f\xC3\xBCr\n", 5, QString::fromUtf8("Datei f\xC3\xBCr")},
      {"Latin-1 text", "[ERROR_CODES]\n5=Datei f\xFCr\n", 5, QString::fromUtf8("Datei f\xC3\xBCr")},
      {"empty file", "", 5, "Error Code: 5"},
      {"binary junk", QByteArray("\x00\xff\x01[\n=\n\x00", 8), 5, "Error Code: 5"},
  };
  // Each row has a folder, a label and a Messages of its own, so no file or text from an earlier
  // row can answer for a later one.
  for (const ErrorTextCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    if (c.file) WriteFile(folder.filePath("ERRORS.ini"), *c.file);
    QLabel panel;
    video::fake::FakeVideo fake;
    editor::Messages messages(panel, fake, folder.path());
    EXPECT_EQ(messages.ErrorText(c.code), c.expected);
  }
}

// The other folder does hold an entry for code 5, so a look-up that strayed there would show
// "elsewhere" instead of the fallback.
TEST(ErrorText, FileIsLookedUpInTheProgramFolderOnly) {
  QTemporaryDir program;
  QTemporaryDir elsewhere;
  WriteFile(elsewhere.filePath("ERRORS.ini"), "[ERROR_CODES]\n5=elsewhere\n");
  QLabel panel;
  video::fake::FakeVideo fake;
  editor::Messages messages(panel, fake, program.path());
  EXPECT_EQ(messages.ErrorText(5), "Error Code: 5");
}

// ShowError takes the control's last error and looks up its low 16 bits as a signed number.
// 0x1FFFF is 131071; its low 16 bits are 0xFFFF, which reads as -1, so the entry with the key -1
// is shown.
TEST(ErrorText, ShowErrorNarrowsLastErrorTo16Bits) {
  QTemporaryDir folder;
  WriteFile(folder.filePath("ERRORS.ini"), "[ERROR_CODES]\n-1=minus one\n7=seven\n");
  QLabel panel;
  video::fake::FakeVideo fake;
  editor::Messages messages(panel, fake, folder.path());
  fake.SetError(7);
  messages.ShowError();
  EXPECT_EQ(panel.text(), "seven");
  fake.SetError(0x1FFFF);  // narrows to -1
  messages.ShowError();
  EXPECT_EQ(panel.text(), "minus one");
}

// The second text must take the place of the first and not be added to it, and Panel1Text must
// agree with the label handed to the constructor.
TEST(Messages, EachMessageReplacesTheOneBefore) {
  QLabel panel;
  video::fake::FakeVideo fake;
  editor::Messages messages(panel, fake, QString());
  messages.MyMessageBox("first");
  messages.MyMessageBox("second");
  EXPECT_EQ(panel.text(), "second");
  EXPECT_EQ(messages.Panel1Text(), "second");
}

// The default comes back for a key that is not there, an empty key, a missing file and a path that
// names a folder, so callers need no check of their own before asking.
TEST(ReadIniValue, NamesAreMatchedWithoutCase) {
  QTemporaryDir folder;
  const QString path = folder.filePath("x.ini");
  WriteFile(path, "[Colours]\nBackGround = blue\n");
  EXPECT_EQ(platform::ReadIniValue(path, "COLOURS", "background", "none"), "blue");
  // Blanks around the names asked for are dropped as well, just as they are around the names in
  // the file.
  EXPECT_EQ(platform::ReadIniValue(path, " colours ", " BACKGROUND ", "none"), "blue");
  EXPECT_EQ(platform::ReadIniValue(path, "Colours", "Foreground", "none"), "none");
  EXPECT_EQ(platform::ReadIniValue(path, "Colours", "", "none"), "none");
  EXPECT_EQ(platform::ReadIniValue(folder.filePath("missing.ini"), "Colours", "BackGround", "none"), "none");
  EXPECT_EQ(platform::ReadIniValue(folder.path(), "Colours", "BackGround", "none"), "none");  // a folder
}

// The reader has to look at the kind of file before it opens it. A default returned after the open
// would come too late, because the open or the read itself might not return.
TEST(ReadIniValue, OnlyRegularFilesAreReadSoAFifoOrDeviceCannotHangTheLookUp) {
  QTemporaryDir folder;
  const QString fifo = folder.filePath("ERRORS.ini");
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait
  // forever. Mode 0600 lets the owner read it, so missing rights are not what keeps the reader
  // out.
  ASSERT_EQ(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  EXPECT_EQ(platform::ReadIniValue(fifo, "ERROR_CODES", "7", "none"), "none");
  // This device gives zero bytes without end, so reading to the end of the file or of a line would
  // never finish.
  EXPECT_EQ(platform::ReadIniValue("/dev/zero", "ERROR_CODES", "7", "none"), "none");
  const QString real = folder.filePath("real.ini");
  WriteFile(real, "[ERROR_CODES]\n7=seven\n");
  const QString link = folder.filePath("link.ini");
  // A symbolic link is judged by what it points to: the link leads to a regular file, so its
  // entries are read.
  ASSERT_TRUE(QFile::link(real, link));
  EXPECT_EQ(platform::ReadIniValue(link, "ERROR_CODES", "7", "none"), "seven");
}

}  // namespace
