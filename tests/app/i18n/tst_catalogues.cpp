// Both catalogues cover every visible text of the main window and the video
// window: the English one turns the few Chinese source texts into English, so
// an English system shows one language throughout, and the Chinese one turns
// every English text into Chinese.

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include "adb/adbprocessimpl.h"
#include "config/config.h"
#include "fakeadb.h"
#include "mainwindow/dialog.h"
#include "startup/startup.h"
#include "video/videoform.h"

namespace {
// Texts that are not language: units, formats, numbers, the product name
// (from the settings) and the address examples.
bool isLanguage(const QString &text)
{
    static const QStringList notLanguage = {"Mbps", "Kbps", "mp4", "mkv", "MiroviaI18nTest", "192.168.0.1", "5555"};
    return text.contains(QRegularExpression("\\p{L}")) && !notLanguage.contains(text);
}
bool hasChinese(const QString &text)
{
    return text.contains(QRegularExpression("[\\x{4e00}-\\x{9fff}]"));
}

// Every text a user can see on the widget tree: labels, buttons, check boxes,
// combo-box entries, placeholders and tool tips.
QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w)) {
            texts << label->text();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w)) {
            texts << button->text();
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                texts << combo->itemText(i);
            }
        } else if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            texts << edit->placeholderText();
        }
        texts << w->toolTip();
    }
    texts.removeAll(QString());
    texts.removeDuplicates();
    return texts;
}
} // namespace

class TestCatalogues : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    FakeAdb m_adb;
    QStringList m_texts;

    static QString translated(const QTranslator &t, const QString &source)
    {
        for (const char *context : {"Dialog", "VideoForm", "videoForm"}) {
            const QString s = t.translate(context, source.toUtf8().constData());
            if (!s.isEmpty()) {
                return s;
            }
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QFile ini(m_dir.path() + "/config.ini");
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[common]\r\nWindowTitle=MiroviaI18nTest\r\n");
        ini.close();
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_dir.path()));
        Config::resetForTests();
        m_adb.setBehaviour("List of devices attached\n\n", 0);
        qputenv("ORVEX_ADB_PATH", QFile::encodeName(m_adb.path()));
        AdbProcessImpl::resetResolvedAdbPath();

        // The source texts, as the windows show them without a catalogue.
        {
            Dialog dialog;
            // The right panel is hidden in simple mode, its texts count all the same.
            m_texts << visibleTexts(&dialog);
            VideoForm video;
            m_texts << visibleTexts(&video);
        }
        m_texts << "file does not exist" << "select path"; // the drop warning, the folder chooser's title
        m_texts.erase(std::remove_if(m_texts.begin(), m_texts.end(), [](const QString &t) { return !isLanguage(t); }),
                      m_texts.end());
        m_texts.removeDuplicates();
        QVERIFY2(m_texts.size() > 40, qPrintable(m_texts.join('|')));
        QVERIFY(m_texts.contains("start server"));
        QVERIFY(m_texts.contains(QStringLiteral("自动刷新")));
    }
    void cleanupTestCase() { Config::resetForTests(); }

    void english()
    {
        QTranslator t;
        QVERIFY(t.load(":/i18n/en_US.qm"));
        for (const QString &text : qAsConst(m_texts)) {
            const QString s = translated(t, text);
            QVERIFY2(!s.isEmpty(), qPrintable("untranslated: " + text));
            QVERIFY2(!hasChinese(s), qPrintable("not English: " + text + " -> " + s));
        }
    }

    void chinese()
    {
        QTranslator t;
        QVERIFY(t.load(":/i18n/zh_CN.qm"));
        for (const QString &text : qAsConst(m_texts)) {
            const QString s = translated(t, text);
            QVERIFY2(!s.isEmpty(), qPrintable("untranslated: " + text));
            QVERIFY2(hasChinese(s), qPrintable("not Chinese: " + text + " -> " + s));
        }
    }

    // With the catalogue installed the windows show the translations.
    void windowsUseTheCatalogue()
    {
        QTranslator t;
        QVERIFY(t.load(":/i18n/en_US.qm"));
        QCoreApplication::installTranslator(&t);
        Dialog dialog;
        const QStringList shown = visibleTexts(&dialog);
        QCoreApplication::removeTranslator(&t);
        QVERIFY(shown.contains("Auto refresh"));
        QVERIFY(shown.contains("User Guide"));
        for (const QString &s : shown) {
            QVERIFY2(!hasChinese(s), qPrintable(s));
        }
    }
};

int main(int argc, char *argv[])
{
    Startup::prepareGraphics();
    QApplication app(argc, argv);
    TestCatalogues test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_catalogues.moc"
