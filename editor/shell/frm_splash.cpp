/*
 * Shows a fixed-size modal dialog with a picture and a rights notice over it, and accepts itself
 * when a single-shot timer runs out or a key that carries text is pressed. The constructor only
 * prepares the timer. Showing or activating the window starts it through StartTimer, which also
 * fills in the notice, so each new activation begins the full interval again.
 */
#include "editor/shell/frm_splash.h"

#include <QEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

namespace editor {

namespace {
const QString kRightsNotice = QStringLiteral(
    "Lindquay video editor\n"
    "Copyright the Ordvane authors. All rights reserved.\n"
    "Provided as is, without warranty of any kind.");
}  // namespace

FrmSplash::FrmSplash(int intervalMs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      intervalMs_(intervalMs) {
  setObjectName(QStringLiteral("frmSplash"));
  setWindowTitle(QStringLiteral("Lindquay"));
  setFixedSize(434, 441);
  setModal(true);
  QFont font(QStringLiteral("Liberation Sans"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  setFont(font);

  Frame1_ = new QGroupBox(this);
  Frame1_->setObjectName(QStringLiteral("Frame1"));
  Frame1_->setGeometry(8, 8, 417, 425);

  Picture1_ = new QLabel(Frame1_);
  Picture1_->setObjectName(QStringLiteral("Picture1"));
  Picture1_->setGeometry(8, 16, 401, 401);
  // A picture of another size is stretched to the label, without keeping its proportions.
  Picture1_->setScaledContents(true);
  QPixmap picture;
  // A missing or unreadable file keeps the built-in picture; nothing is reported.
  if (!picture.load(QStringLiteral("splash.bmp"))) picture = BuiltInPicture(Picture1_->size());
  Picture1_->setPixmap(picture);

  Rights_ = new QLabel(Picture1_);
  Rights_->setObjectName(QStringLiteral("Rights"));
  Rights_->setGeometry(96, 56, 257, 65);
  Rights_->setWordWrap(true);
  Rights_->setAlignment(Qt::AlignCenter);
  Rights_->setStyleSheet(QStringLiteral("color: white; background: transparent;"));

  Timer1_ = new QTimer(this);
  Timer1_->setObjectName(QStringLiteral("Timer1"));
  Timer1_->setSingleShot(true);
  Timer1_->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire up to 5% early
  connect(Timer1_, &QTimer::timeout, this, &QDialog::accept);

  // Relies on the fixed size set above. With an available area of 1920 by 1080 at 0,0 the centres
  // are (959, 539) and (216, 220), so the window moves to (743, 319).
  if (QScreen* s = screen()) move(s->availableGeometry().center() - rect().center());
}

QPixmap FrmSplash::BuiltInPicture(QSize size) {
  QPixmap pixmap(size);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0.0, QColor(18, 32, 64));
  sky.setColorAt(1.0, QColor(4, 8, 20));
  // A new pixmap starts with undefined pixels, so the gradient has to cover all of it before
  // anything else is drawn.
  painter.fillRect(pixmap.rect(), sky);
  // A strip of film frames across the lower half.
  const int stripTop = size.height() * 3 / 5;
  painter.fillRect(0, stripTop, size.width(), 70, QColor(30, 30, 30));
  painter.setPen(Qt::NoPen);
  for (int x = 6; x < size.width(); x += 24) {
    painter.setBrush(QColor(220, 220, 220));
    painter.drawRect(x, stripTop + 4, 10, 8);
    painter.drawRect(x, stripTop + 58, 10, 8);
  }
  // Only whole frames are drawn: at a width of 401 they start at 10, 88, 166, 244 and 322, and a
  // sixth at 400 would not fit. The remainder keeps the hue below 360 on wider pictures.
  for (int x = 10, i = 0; x + 70 < size.width(); x += 78, ++i) {
    painter.setBrush(QColor::fromHsv((200 + i * 25) % 360, 120, 200));
    painter.drawRect(x, stripTop + 16, 70, 38);
  }
  QFont title = painter.font();
  title.setPointSize(28);
  title.setBold(true);
  painter.setFont(title);
  painter.setPen(QColor(240, 200, 90));
  painter.drawText(QRect(0, size.height() / 3, size.width(), 60), Qt::AlignCenter, QStringLiteral("Lindquay"));
  return pixmap;
}

void FrmSplash::StartTimer() {
  Rights_->setText(kRightsNotice);
  Timer1_->start(intervalMs_);  // start() on a running timer restarts it
}

void FrmSplash::changeEvent(QEvent* event) {
  // This event comes both when the window gains and when it loses activation; the second test lets
  // a loss pass without restarting the countdown.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) StartTimer();
  QDialog::changeEvent(event);
}

void FrmSplash::showEvent(QShowEvent* event) {
  // Also started here: a window manager that never activates the splash must
  // not leave start-up waiting for ever.
  StartTimer();
  QDialog::showEvent(event);
}

void FrmSplash::keyPressEvent(QKeyEvent* event) {
  // Keys without text, such as Shift alone, leave the splash open and go to the base class.
  if (!event->text().isEmpty()) {
    accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

}  // namespace editor
