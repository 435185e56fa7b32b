/*
 * Supplies the shared look of the notice dialogs through free functions that keep no state.
 * setUpCard turns a dialog into a frameless, translucent, application-modal window and returns a
 * white rounded card that callers fill with a layout. closeButton and actionButton create styled
 * buttons that callers place and connect. Every widget created here is parented to the given
 * widget, so it is destroyed with it.
 */
#include "dialogs/dialogcard.h"

#include <QColor>
#include <QDialog>
#include <QGraphicsDropShadowEffect>
#include <QIcon>
#include <QPushButton>
#include <QRect>
#include <QStyle>
#include <QStyleFactory>

QWidget *DialogCard::setUpCard(QDialog *dialog, const QRect &cardGeometry)
{
    dialog->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // With no frame and a translucent window background, only the card and its shadow are drawn.
    dialog->setAttribute(Qt::WA_TranslucentBackground);
    dialog->setWindowModality(Qt::ApplicationModal);

    auto *card = new QWidget(dialog);
    card->setObjectName(QStringLiteral("card"));
    // A plain QWidget paints a style-sheet background only with this attribute set.
    card->setAttribute(Qt::WA_StyledBackground);
    // The rule has no selector, so it also applies to every child of the card; a child that must
    // not be white has to override it.
    card->setStyleSheet(QStringLiteral("background-color: white; border-radius: 12px;"));
    card->setGeometry(cardGeometry);
    auto *shadow = new QGraphicsDropShadowEffect(card);
    shadow->setBlurRadius(15);
    shadow->setColor(QColor(0, 0, 0, 100));
    shadow->setOffset(0, 5);
    card->setGraphicsEffect(shadow);
    return card;
}

QPushButton *DialogCard::closeButton(QWidget *parent)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QStringLiteral("closeBtn"));
    button->setFixedSize(24, 24);
    button->setIcon(QIcon(QStringLiteral(":/image/tray/close.svg")));
    button->setIconSize(QSize(24, 24));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"
                                         "QPushButton:hover { background: rgba(0, 0, 0, 5); }"));
    return button;
}

QPushButton *DialogCard::actionButton(const QString &text, const QString &extraStyle, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    // Every action button gets the same object name, so a style rule by that name matches all of
    // them.
    button->setObjectName(QStringLiteral("okBtn"));
    button->setFlat(true);
    // When Fusion cannot be created, the button keeps the application style and only the style
    // sheet applies.
    if (QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"))) {
        fusion->setParent(button); // a widget does not own the style it is given
        button->setStyle(fusion);
    }
    button->setCursor(Qt::PointingHandCursor);
    // extraStyle fills %1 inside the normal-state rule; the hover and pressed rules change only
    // the colour.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: #007AFF; color: white; border: none;"
                                         " border-radius: 4px; %1 }"
                                         "QPushButton:hover { background-color: #0066CC; }"
                                         "QPushButton:pressed { background-color: #0052AA; }")
                              .arg(extraStyle));
    return button;
}
