/*
 * Builds a fixed-size notice dialog on the shared white card: a title row with an info icon, a
 * title and a close button, then a word-wrapped message and a right-aligned confirm button. The
 * close button rejects the dialog and the confirm button accepts it. The constructor does all the
 * work, and the dialog keeps no other state.
 */
#include "dialogs/contactserverdialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QVBoxLayout>

#include "dialogs/dialogcard.h"

namespace {

// Fixed text for the product's Chinese-speaking users.
const char kContactText[] =
    "如需帮助，请在微信中搜索并关注“Mirovia 投屏助手”公众号，"
    "进入公众号后点击菜单栏的“在线客服”，即可联系我们的客服人员（工作日 9:00–18:00）。";

} // namespace

ContactServerDialog::ContactServerDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ContactServerDialog"));
    // The card sits 10 px inside the 380 x 191 window on every side (360 x 171 at 10, 10), leaving
    // room for the drop shadow on the translucent background.
    setFixedSize(380, 191);
    QWidget *card = DialogCard::setUpCard(this, QRect(10, 10, 360, 171));

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(15);

    auto *titleRow = new QWidget(card);
    titleRow->setMinimumHeight(25);
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel(titleRow);
    icon->setFixedSize(24, 24);
    icon->setPixmap(QPixmap(QStringLiteral(":/image/tray/info.png")));
    icon->setScaledContents(true);
    titleLayout->addWidget(icon);
    auto *title = new QLabel(QStringLiteral("提示"), titleRow);
    title->setObjectName(QStringLiteral("titleLabel"));
    // The negative top margin lifts the title text to line up with the 24 x 24 icon beside it.
    title->setStyleSheet(
        QStringLiteral("font-size: 14px; color: #424242;font-family: 'Microsoft YaHei'; margin-top: -2px;"));
    titleLayout->addWidget(title);
    titleLayout->addStretch();
    QPushButton *close = DialogCard::closeButton(titleRow);
    titleLayout->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    // With stretch factors 1, 3 and 1, the title row, message and button row share spare height
    // 1:3:1.
    layout->addWidget(titleRow, 1);

    // The text's bytes are decoded as UTF-8.
    auto *message = new QLabel(QString::fromUtf8(kContactText), card);
    message->setObjectName(QStringLiteral("messageLabel"));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    message->setContentsMargins(10, 0, 0, 0);
    message->setStyleSheet(QStringLiteral("font-size: 14px; color: #333333; line-height: 1.8;"));
    layout->addWidget(message, 3);

    auto *buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    QPushButton *ok = DialogCard::actionButton(QStringLiteral("确定"),
                                               QStringLiteral("padding: 8px 16px; font-size: 14px;"), card);
    ok->setMinimumSize(70, 26);
    // Unlike the close button, this path ends in Accepted.
    connect(ok, &QPushButton::clicked, this, [this]() {
        setResult(QDialog::Accepted);
        accept();
    });
    buttonRow->addWidget(ok);
    layout->addLayout(buttonRow, 1);
}
