#include "tests/editor/editor_harness.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QTimer>

#include "editor/shell/image_box.h"

namespace editor::test {

namespace {

QSlider* Slider(QWidget* parent, int low, int high, int value) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setRange(low, high);
  s->setValue(value);
  return s;
}

QCheckBox* Box(QWidget* parent, const QString& caption, bool checked) {
  auto* b = new QCheckBox(caption, parent);
  b->setChecked(checked);
  return b;
}

EditorWidgets MakeWidgets(QWidget* window) {
  EditorWidgets w;
  w.window = window;
  w.CheckMotion = Box(window, "Motion Threshold", false);
  w.SliderTrigger = Slider(window, 0, 255, 128);
  w.MotionDisplay = new QLabel(window);
  w.SCLabel1 = new QLabel("Splice Directory:", window);
  w.txtSpliceDir = new QLineEdit(window);
  w.Command1 = new QPushButton("...", window);
  w.List1 = new QListWidget(window);
  w.CheckDropThreshold = Box(window, "Drop on Theshold -2", false);
  w.CheckDrop2sec = Box(window, "Drop 2 Seconds", true);
  w.SliderDrop = Slider(window, 2, 9, 2);
  w.Motion = new ImageBox(window);
  w.SobelMag = new ImageBox(window);
  w.SobelFil = new ImageBox(window);
  w.Threshold = new ImageBox(window);
  w.SliderTopLow = Slider(window, 0, 128, 0);
  w.SliderTopHigh = Slider(window, 129, 255, 255);
  w.SliderThreshold = Slider(window, 0, 255, 128);
  w.Command4 = new QPushButton("...", window);
  w.SCLabel5 = new QLabel("Output File:", window);
  w.textParaFile = new QLineEdit(window);
  w.CheckM = Box(window, "Motion", true);
  w.CheckF = Box(window, "Topology", false);
  w.CheckE = Box(window, "Edge", false);
  w.CheckT = Box(window, "Threshold", false);
  w.PictDisplay = new QWidget(window);
  w.SnapShot = new ImageBox(w.PictDisplay);
  w.CopyImageButton = new QPushButton("&Grab from Video", window);
  w.ToClipboard = new QPushButton("Send tTo &Clipboard", window);
  w.SaveJPG = new QPushButton("Save to &JPG", window);
  w.SaveBMP = new QPushButton("Save to B&MP", window);
  w.StatusBar1 = new QStatusBar(window);
  w.statusPanel1 = new QLabel(w.StatusBar1);
  w.CaptureTimer = new QTimer(window);
  w.CaptureTimer->setInterval(40);
  w.TriggerTimer = new QTimer(window);
  w.TriggerTimer->setSingleShot(true);
  w.TriggerTimer->setInterval(2000);
  return w;
}

}  // namespace

EditorHarness::EditorHarness()
    : w(MakeWidgets(&window)),
      panel(w.statusPanel1),
      messages(*panel, video, QStringLiteral("/nonexistent")),
      ctx{video,
          tools,
          state,
          w,
          messages,
          groups,
          dialogs,
          [this] {
            video.log.Add(-1, "Yield");
            if (onYield) onYield();
          },
          [this] { video.log.Add(-1, "Repaint"); }} {}

void EditorHarness::LoadHandles() {
  auto& im = state.images;
  im.Image = 1;
  im.GreyImage = 2;
  im.result_image1 = 3;
  im.result_image2 = 4;
  im.result_image3 = 5;
  im.result_image4 = 6;
  im.SobelFilterImage = 7;
  im.snapshot_image = im.snapshotOwn = 8;
}

}  // namespace editor::test
