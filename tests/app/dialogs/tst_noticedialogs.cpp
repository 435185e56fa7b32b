// The user guide and the customer-service notice: window kind, size, card,
// fixed texts and how each button ends the modal run.

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "dialogs/contactserverdialog.h"
#include "dialogs/userguidedialog.h"

namespace {

// Runs the dialog modally and clicks the named button once it is up.
int runAndClick(QDialog &dialog, const QString &buttonName)
{
    // Both timers use the dialog as context, and a zero delay fires once exec's event loop runs,
    // so the click hits a shown dialog. If no button has that object name, nothing is clicked.
    QTimer::singleShot(0, &dialog, [&dialog, buttonName]() {
        if (auto *b = dialog.findChild<QPushButton *>(buttonName)) {
            QTest::mouseClick(b, Qt::LeftButton);
        }
    });
    // Fallback so a missing button cannot hang the test. -1 differs from Accepted (1) and Rejected
    // (0), so the comparison then fails.
    QTimer::singleShot(10000, &dialog, [&dialog]() { dialog.done(-1); });
    // exec returns the code passed to done, accept or reject.
    return dialog.exec();
}

} // namespace

class TestNoticeDialogs : public QObject
{
    Q_OBJECT

private slots:
    void windowAndCard_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QRect>("card");
        QTest::addColumn<QString>("title");
        // The card is inset 10 pixels on each side: 600 − 2×10 = 580 wide and 650 − 20 = 630 high;
        // the contact dialog gives 380 − 20 = 360 by 191 − 20 = 171.
        QTest::newRow("user guide") << 0 << QSize(600, 650) << QRect(10, 10, 580, 630) << QStringLiteral("使用说明");
        QTest::newRow("contact") << 1 << QSize(380, 191) << QRect(10, 10, 360, 171) << QStringLiteral("提示");
    }

    void windowAndCard()
    {
        QFETCH(int, which);
        QFETCH(QSize, size);
        QFETCH(QRect, card);
        QFETCH(QString, title);
        QWidget parent;
        // The static_cast gives the conditional operator a common QDialog pointer type.
        QScopedPointer<QDialog> d(which == 0 ? static_cast<QDialog *>(new UserGuideDialog(&parent))
                                             : new ContactServerDialog(&parent));
        QCOMPARE(d->parentWidget(), &parent);
        QCOMPARE(d->size(), size);
        QVERIFY(d->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(d->windowType(), Qt::Dialog);
        QVERIFY(d->testAttribute(Qt::WA_TranslucentBackground));
        QCOMPARE(d->windowModality(), Qt::ApplicationModal);
        auto *c = d->findChild<QWidget *>(QStringLiteral("card"));
        QVERIFY(c);
        QCOMPARE(c->geometry(), card);
        auto *shadow = qobject_cast<QGraphicsDropShadowEffect *>(c->graphicsEffect());
        QVERIFY(shadow);
        QCOMPARE(shadow->blurRadius(), 15.0);
        QCOMPARE(shadow->color(), QColor(0, 0, 0, 100));
        QCOMPARE(shadow->offset(), QPointF(0, 5));
        QCOMPARE(d->findChild<QLabel *>(QStringLiteral("titleLabel"))->text(), title);
        auto *close = d->findChild<QPushButton *>(QStringLiteral("closeBtn"));
        QVERIFY(close);
        QCOMPARE(close->size(), QSize(24, 24));
        QVERIFY(!close->icon().isNull());
        // Saves a screenshot named after the dialog's class only when MIROVIA_SCREENSHOT_DIR is
        // set.
        if (qEnvironmentVariableIsSet("MIROVIA_SCREENSHOT_DIR")) {
            d->grab().save(qEnvironmentVariable("MIROVIA_SCREENSHOT_DIR") + QLatin1Char('/')
                           + QString::fromLatin1(d->metaObject()->className()) + QStringLiteral(".png"));
        }
    }

    void texts()
    {
        UserGuideDialog guide;
        const QString body = guide.findChild<QLabel *>(QStringLiteral("bodyLabel"))->text();
        QVERIFY(body.contains(QStringLiteral("Android")));
        QVERIFY(body.contains(QStringLiteral("①")));
        QVERIFY(body.contains(QStringLiteral("②")));
        QVERIFY(body.contains(QStringLiteral("注意")));
        QCOMPARE(guide.findChild<QPushButton *>(QStringLiteral("okBtn"))->text(), QStringLiteral("我知道了"));

        ContactServerDialog contact;
        QVERIFY(contact.findChild<QLabel *>(QStringLiteral("messageLabel"))->text().contains(QStringLiteral("客服")));
        QCOMPARE(contact.findChild<QPushButton *>(QStringLiteral("okBtn"))->text(), QStringLiteral("确定"));
    }

    void buttonsEndTheDialog_data()
    {
        QTest::addColumn<int>("which");
        QTest::addColumn<QString>("button");
        QTest::addColumn<int>("result");
        QTest::newRow("guide: got it") << 0 << "okBtn" << int(QDialog::Accepted);
        // The guide's close button accepts, just like its OK button, while the contact dialog's
        // close button rejects.
        QTest::newRow("guide: close") << 0 << "closeBtn" << int(QDialog::Accepted);
        QTest::newRow("contact: ok") << 1 << "okBtn" << int(QDialog::Accepted);
        QTest::newRow("contact: close") << 1 << "closeBtn" << int(QDialog::Rejected);
    }

    void buttonsEndTheDialog()
    {
        QFETCH(int, which);
        QFETCH(QString, button);
        QFETCH(int, result);
        // The parent is declared before the dialog, so the dialog is destroyed first at the end of
        // each branch.
        QWidget parent;
        if (which == 0) {
            UserGuideDialog d(&parent);
            QCOMPARE(runAndClick(d, button), result);
        } else {
            ContactServerDialog d(&parent);
            QCOMPARE(runAndClick(d, button), result);
        }
    }
};

QTEST_MAIN(TestNoticeDialogs)
#include "tst_noticedialogs.moc"
