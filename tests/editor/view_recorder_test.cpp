#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "tests/editor/editor_harness.h"

namespace editor::test {
namespace {

TEST(ViewRecorder, SaveDialogSetsTheNameAndCancelEmptiesItBothArm) {
  EditorHarness h;
  EXPECT_FALSE(h.state.OutputArmed);
  h.w.Command4->click();  // cancelled with an empty name: no change, not armed
  EXPECT_FALSE(h.state.OutputArmed);

  h.dialogs.saveAnswers = {"/videos/lumivanced.avi"};
  h.w.Command4->click();
  EXPECT_EQ(h.w.textParaFile->text(), "/videos/lumivanced.avi");
  EXPECT_TRUE(h.state.OutputArmed);

  h.state.OutputArmed = false;
  h.w.Command4->click();  // cancelled
  EXPECT_TRUE(h.w.textParaFile->text().isEmpty());
  EXPECT_TRUE(h.state.OutputArmed) << "emptying the name is a change";
}

TEST(ViewRecorder, ViewBoxesKeepExactlyOneChecked) {
  EditorHarness h;
  QCheckBox* boxes[] = {h.w.CheckM, h.w.CheckE, h.w.CheckF, h.w.CheckT};
  auto checked = [&] {
    QStringList names;
    for (QCheckBox* b : boxes)
      if (b->isChecked()) names << b->text();
    return names;
  };
  h.w.CheckE->click();
  EXPECT_EQ(checked(), QStringList({"Edge"}));
  h.w.CheckE->click();  // the checked one stays checked
  EXPECT_EQ(checked(), QStringList({"Edge"}));
  h.w.CheckT->click();
  EXPECT_EQ(checked(), QStringList({"Threshold"}));
}

TEST(ViewRecorder, OpensOnlyWithANameWhenArmed) {
  struct Case {
    const char* name;
    QString file;
    bool armed;
    QStringList expected;
  };
  const Case cases[] = {
      {"named and armed", "/out.avi", true, {"AviOpenWrite(/out.avi, 4, false)"}},
      {"armed, empty name", "", true, {}},
      {"named, not armed", "/out.avi", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHarness h;
    h.LoadHandles();
    h.w.CheckE->click();
    h.w.textParaFile->setText(c.file);
    h.state.OutputArmed = c.armed;
    h.recorder.OpenAtSpoolLoad();
    EXPECT_EQ(h.Log(), c.expected);
  }
}

TEST(ViewRecorder, WritesTwiceWhenCheckedAndArmedAndClosesWhenArmed) {
  EditorHarness h;
  h.LoadHandles();
  h.recorder.WriteRule(h.w.CheckM, 3);
  h.recorder.CloseAtStop();
  EXPECT_TRUE(h.Log().isEmpty()) << "not armed";

  h.state.OutputArmed = true;  // e.g. a cancelled dialog: no name, still armed
  h.recorder.WriteRule(h.w.CheckE, 4);
  h.recorder.WriteRule(h.w.CheckM, 3);
  h.recorder.CloseAtStop();
  EXPECT_EQ(h.Log(), QStringList({"AviWriteFrame(3)", "AviWriteFrame(3)", "AviCloseWrite()"}));
}

}  // namespace
}  // namespace editor::test
