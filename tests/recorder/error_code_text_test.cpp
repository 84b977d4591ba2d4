/*
 * Checks the text looked up for a 16-bit error code in a folder's Errors.ini, and the fallback
 * text naming the folder and code when there is no usable entry. A second test sets 32-bit errors
 * on a fake control and checks that they are narrowed before the same look-up.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "recorder/error_code_text.h"
#include "recorder_test_support.h"
#include "video/fake/fake_video.h"

namespace recorder {
namespace {

struct TextCase {
  const char* name;
  const char* iniText;  // nullptr: no Errors.ini at all
  std::int16_t code;
  QString expected;     // "{folder}" stands for the program folder
};

TEST(ErrorCodeText, LooksUpTheCodeAndFallsBackToTheFolderAndKey) {
  const QString longValue(300, QChar('x'));
  // The table row below keeps only a pointer into this array, so it must live as long as `cases`.
  const QByteArray longIni = "[ERROR_CODES]\n7=" + longValue.toLatin1() + "\n";
  const TextCase cases[] = {
      {"entry for 7", "[ERROR_CODES]\n5=five\n7=No video source is open.\n", 7, "No video source is open."},
      {"no entry for 7", "[ERROR_CODES]\n5=five\n70=seventy\n", 7, "{folder} error code [7]"},
      {"no file", nullptr, 7, "{folder} error code [7]"},
      {"entry only in another section", "[OTHER]\n7=elsewhere\n", 7, "{folder} error code [7]"},
      {"empty value", "[ERROR_CODES]\n7=\n", 7, "{folder} error code [7]"},
      {"negative key with its sign", "[ERROR_CODES]\n3=plus\n-3=minus three\n", -3, "minus three"},
      {"negative code without entry", "[ERROR_CODES]\n3=plus\n", -3, "{folder} error code [-3]"},
      {"section and blanks as INI files allow", "[error_codes]\n 7 =  padded  \n", 7, "padded"},
      {"300 characters cut to 254", longIni.constData(), 7, longValue.left(254)},
      {"lowest code", "[ERROR_CODES]\n-32768=lowest\n", -32768, "lowest"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    if (c.iniText) {
      QFile ini(folder.filePath("Errors.ini"));
      ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
      ini.write(c.iniText);
    }
    // The temporary folder's name is known only at run time, so the placeholder is filled in here.
    QString expected = c.expected;
    expected.replace("{folder}", folder.path());
    EXPECT_EQ(ErrorCodeText(c.code, folder.path()), expected);
  }
}

TEST(ErrorCodeText, TheLastErrorIsNarrowedToSixteenBitsBeforeTheLookUp) {
  video::fake::FakeVideo video;
  // Only the low 16 bits count: 65543 is 65536 + 7 and becomes 7, while 65535 has all 16 bits set
  // and becomes -1.
  const struct {
    std::int32_t reported;
    std::int16_t narrowed;
  } cases[] = {{7, 7}, {-12, -12}, {65536 + 7, 7}, {65535, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reported);
    video.SetError(c.reported);
    // Both sides use the default folder, so the test holds with or without an Errors.ini there.
    EXPECT_EQ(LastErrorMessage(video, "Init: "), "Init: " + ErrorCodeText(c.narrowed));
  }
}

}  // namespace
}  // namespace recorder
