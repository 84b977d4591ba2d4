/*
 * Follows the view recording from choosing a file name to closing the file. Arming and the name
 * are separate conditions: a change of the name's text arms the recorder, even a change to empty,
 * while opening needs both. The checked view box selects whose image is opened and whose frames
 * are written. The tests read the outcome from the fake video control's call log.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "tests/editor/editor_harness.h"

namespace editor::test {
namespace {

TEST(ViewRecorder, SaveDialogSetsTheNameAndCancelEmptiesItBothArm) {
  EditorHarness h;
  EXPECT_FALSE(h.recorder.Armed());
  h.w.Command4->click();  // cancelled with an empty name: no change, not armed
  EXPECT_FALSE(h.recorder.Armed());

  h.dialogs.saveAnswers = {"/videos/lumivanced.avi"};
  h.w.Command4->click();
  EXPECT_EQ(h.w.textParaFile->text(), "/videos/lumivanced.avi");
  EXPECT_TRUE(h.recorder.Armed());

  h.w.Command4->click();  // cancelled
  EXPECT_TRUE(h.w.textParaFile->text().isEmpty());
  EXPECT_TRUE(h.recorder.Armed()) << "emptying the name arms as well";
}

TEST(ViewRecorder, ViewBoxesKeepExactlyOneChecked) {
  EditorHarness h;
  QCheckBox* boxes[] = {h.w.CheckM, h.w.CheckE, h.w.CheckF, h.w.CheckT};
  // Lists every checked box, so comparing with a one-name list also proves that the others are
  // off.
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
      {"named (and so armed)", "/out.avi", true, {"AviOpenWrite(/out.avi, 4, false)"}},
      {"armed, empty name", "", true, {}},
      {"neither", "", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EditorHarness h;
    h.LoadHandles();
    // The Edge view has handle 4, which is the handle the open call is expected to carry; the box
    // has to be chosen before OpenAtSpoolLoad.
    h.w.CheckE->click();
    h.w.textParaFile->setText(c.file);
    // Setting a non-empty name has already armed the first case. Setting an empty text on an empty
    // field changes nothing, so the second case has to arm explicitly.
    if (c.armed) h.recorder.Arm();
    h.recorder.OpenAtSpoolLoad(h.Images().Analysis());
    EXPECT_EQ(h.Log(), c.expected);
  }
}

TEST(ViewRecorder, WritesTwiceWhenCheckedAndArmedAndClosesWhenArmed) {
  EditorHarness h;
  h.LoadHandles();
  h.recorder.WriteRule(AnalysisView::Motion, 3);
  h.recorder.CloseAtStop();
  EXPECT_TRUE(h.Log().isEmpty()) << "not armed";

  h.recorder.Arm();  // e.g. a cancelled dialog: no name, still armed
  // Motion is the view checked when no box has been clicked, so this edge frame is dropped and the
  // log holds only handle 3, written twice by the single call that follows. The close depends on
  // arming alone: it is sent although no file was opened here.
  h.recorder.WriteRule(AnalysisView::EdgeFilter, 4);
  h.recorder.WriteRule(AnalysisView::Motion, 3);
  h.recorder.CloseAtStop();
  EXPECT_EQ(h.Log(), QStringList({"AviWriteFrame(3)", "AviWriteFrame(3)", "AviCloseWrite()"}));
}

}  // namespace
}  // namespace editor::test
