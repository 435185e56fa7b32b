#ifndef DIALOGCARD_H
#define DIALOGCARD_H

#include <QString>

class QDialog;
class QPushButton;
class QRect;
class QWidget;

// Pieces the two small notice dialogs share: the frameless translucent window
// with its white shadowed card, the round close button of the title row and
// the blue action button.
namespace DialogCard {

// Makes `dialog` a frameless, translucent, application-modal window of its
// fixed size and puts a white card with a drop shadow at `cardGeometry`.
QWidget *setUpCard(QDialog *dialog, const QRect &cardGeometry);
// A 24 x 24 transparent button with the close icon and a pointing-hand cursor.
QPushButton *closeButton(QWidget *parent);
// The flat blue action button; `extraStyle` adds the per-dialog padding and font.
QPushButton *actionButton(const QString &text, const QString &extraStyle, QWidget *parent);

} // namespace DialogCard

#endif // DIALOGCARD_H
