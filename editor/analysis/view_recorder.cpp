#include "editor/analysis/view_recorder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <utility>

#include "editor/shell/editor_widgets.h"

namespace editor {

ViewRecorder::ViewRecorder(EditorContext& ctx) : ctx_(ctx) {
  auto& w = ctx_.w;
  QObject::connect(w.Command4, &QPushButton::clicked, w.Command4, [this] { ChooseOutputFile(); });
  // textChanged fires only when the text really changes, typed or set; any
  // such change arms the output, whatever the new text is.
  QObject::connect(w.textParaFile, &QLineEdit::textChanged, w.textParaFile, [this] { ctx_.state.OutputArmed = true; });

  // An exclusive group keeps exactly one box checked: a click on another box
  // moves the check, a click on the checked box leaves it checked.
  views_ = new QButtonGroup(w.window);
  views_->setExclusive(true);
  for (QCheckBox* box : {w.CheckM, w.CheckE, w.CheckF, w.CheckT}) views_->addButton(box);
}

void ViewRecorder::ChooseOutputFile() {
  // A cancelled dialog answers empty, which empties the name.
  ctx_.w.textParaFile->setText(ctx_.dialogs.SaveOutputFile(ctx_.w.window));
}

void ViewRecorder::OpenAtSpoolLoad() {
  const QString name = ctx_.w.textParaFile->text();
  if (name.isEmpty() || !ctx_.state.OutputArmed) return;
  const auto& im = ctx_.state.images;
  const std::pair<QCheckBox*, video::ImageHandle> views[] = {
      {ctx_.w.CheckM, im.result_image1},
      {ctx_.w.CheckE, im.result_image2},
      {ctx_.w.CheckF, im.result_image3},
      {ctx_.w.CheckT, im.result_image4},
  };
  for (const auto& [box, handle] : views)
    if (box->isChecked()) ctx_.video.AviOpenWrite(name, handle, false);
}

void ViewRecorder::WriteRule(QCheckBox* viewBox, video::ImageHandle viewImage) {
  if (!viewBox->isChecked() || !ctx_.state.OutputArmed) return;
  ctx_.video.AviWriteFrame(viewImage);
  ctx_.video.AviWriteFrame(viewImage);
}

void ViewRecorder::CloseAtStop() {
  if (ctx_.state.OutputArmed) ctx_.video.AviCloseWrite();
}

}  // namespace editor
