/*
 * Builds the fixed-size usage guide on the shared white card: a bold title with a close button,
 * the rich-text guide in a word-wrapped label that takes the spare height, and a right-aligned
 * confirm button. Both buttons accept the dialog, so its result is the same whichever one is used.
 */
#include "dialogs/userguidedialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QVBoxLayout>

#include "dialogs/dialogcard.h"

namespace {

// Fixed text: the guide is written for the product's Chinese-speaking users.
// Qt's rich text takes line heights per paragraph, as percentages.
const char kGuideHtml[] =
    "<div style=\"font-size: 14px; color: #333333;\">"
    "<p style=\"line-height: 180%;\"><b>本工具仅支持安卓（Android）设备，暂不支持苹果（iOS）设备。</b></p>"
    "<p style=\"line-height: 180%;\"><b>① USB 有线连接</b><br/>"
    "1. 将手机和电脑连接到同一个局域网（同一 Wi-Fi 或路由器）；<br/>"
    "2. 在手机的“开发者选项”中打开“USB 调试”；<br/>"
    "3. 用数据线把手机连接到电脑，USB 用途选择“传输文件”（仅充电模式无法连接）；<br/>"
    "4. 手机上弹出“允许 USB 调试吗？”时，点击“允许”；<br/>"
    "5. 点击“刷新设备”，或勾选“自动刷新”，直到设备列表中出现手机的序列号；<br/>"
    "6. 选中该设备，点击“一键 USB 连接”即可投屏。</p>"
    "<p style=\"line-height: 180%;\"><b>② 无线连接</b><br/>"
    "1. 点击“获取设备 IP”；<br/>"
    "2. 点击“启动 adbd”；<br/>"
    "3. 再次刷新设备，选中名称以 IP 地址开头的新设备；<br/>"
    "4. 点击“启动服务”即可无线投屏。</p>"
    "<p style=\"line-height: 180%; color: #666666; font-style: italic;\"><b>注意：</b>启动 adbd 之后便不再需要 USB 数据线，"
    "之后即使断开连接也可以直接无线重连，除非手机上的 adbd 停止运行（例如手机重启）。</p>"
    "</div>";

} // namespace

UserGuideDialog::UserGuideDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("UserGuideDialog"));
    // The 580 x 630 card at 10, 10 leaves 10 px around it for the shadow; with 20 px layout
    // margins the guide wraps at 580 - 20 - 20 = 540 px.
    setFixedSize(600, 650);
    QWidget *card = DialogCard::setUpCard(this, QRect(10, 10, 580, 630));

    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(15);

    auto *titleRow = new QWidget(card);
    titleRow->setMinimumHeight(30);
    auto *titleLayout = new QHBoxLayout(titleRow);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("使用说明"), titleRow);
    title->setObjectName(QStringLiteral("titleLabel"));
    title->setStyleSheet(
        QStringLiteral("font-size: 18px; font-weight: bold; color: #424242; font-family: 'Microsoft YaHei';"));
    titleLayout->addWidget(title);
    titleLayout->addStretch();
    QPushButton *close = DialogCard::closeButton(titleRow);
    titleLayout->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(titleRow);

    auto *body = new QLabel(card);
    body->setObjectName(QStringLiteral("bodyLabel"));
    // Set before the text, so the HTML is always rendered instead of having its format detected.
    body->setTextFormat(Qt::RichText);
    body->setText(QString::fromUtf8(kGuideHtml));
    body->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    body->setWordWrap(true);
    // Overrides the card's selector-less style sheet, which would otherwise give this label its
    // own white background and rounded corners.
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    // Stretch 1 here and none elsewhere gives all spare height to the guide, keeping the title and
    // button rows at their natural heights.
    layout->addWidget(body, 1);

    auto *buttonRow = new QHBoxLayout();
    buttonRow->addStretch();
    QPushButton *ok = DialogCard::actionButton(
        QStringLiteral("我知道了"), QStringLiteral("padding: 8px 24px; font-size: 14px; font-weight: 600;"), card);
    ok->setMinimumSize(100, 32);
    // Connected the same way as the close button above.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    buttonRow->addWidget(ok);
    layout->addLayout(buttonRow);
}
