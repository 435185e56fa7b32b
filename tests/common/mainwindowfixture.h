#ifndef MAINWINDOWFIXTURE_H
#define MAINWINDOWFIXTURE_H

// The main window with simulated phones connected, as a user would have it:
// a private configuration folder, a DeviceSim with the given phones, the real
// Dialog, and one session per phone opened through the device manager, whose
// video window (with its docked tool window) the main window creates. Needs a
// display (Xvfb). Header-only.

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QList>
#include <QPushButton>
#include <QScopedPointer>
#include <QTemporaryDir>
#include <QtTest>

#include "config/config.h"
#include "devicesim.h"
#include "mainwindow/dialog.h"
#include "session/idevicemanage.h"
#include "sessionfixture.h"
#include "tools/toolform.h"
#include "video/qyuvopenglwidget.h"
#include "video/videoform.h"

class MainWindowFixture
{
public:
    explicit MainWindowFixture(const QList<DeviceSim::Device> &phones)
        : m_sim(phones)
    {
        for (const DeviceSim::Device &d : phones) {
            m_serials << d.serial;
        }
        qputenv("ORVEX_CONFIG_PATH", QFile::encodeName(m_config.path()));
        QFile userData(m_config.path() + QStringLiteral("/userdata.ini"));
        if (userData.open(QIODevice::WriteOnly)) {
            userData.write("[common]\nTrayMessageShown=true\nAutoUpdateDevice=false\n");
        }
        userData.close();
        Config::resetForTests();
        sessionfixture::useAdb(DeviceSim::adbPath());
        m_dialog.reset(new Dialog);
    }

    ~MainWindowFixture()
    {
        m_dialog.reset(); // closes every session
        // What the closed sessions left to do (tunnel removals, deferred
        // deletions) is done before the simulator goes.
        sessionfixture::settledHoldings();
    }

    DeviceSim &sim() { return m_sim; }
    Dialog *dialog() { return m_dialog.data(); }
    QString recordDir() const { return m_records.path(); }
    QStringList serials() const { return m_serials; }

    // Opens every phone and waits until each has its window, a picture and
    // its tool window. The picture is shown unscaled (no size limit).
    bool connectAll(int timeoutMs = 60000)
    {
        for (const QString &serial : m_serials) {
            SessionParams p = sessionfixture::params(serial);
            p.maxSize = 0;
            p.recordPath = m_records.path();
            if (!orvex::IDeviceManage::instance().openDevice(p)) {
                return false;
            }
        }
        return QTest::qWaitFor(
            [this]() {
                for (const QString &serial : m_serials) {
                    VideoForm *w = Dialog::videoFormOf(serial);
                    if (!w || !w->isVisible() || !w->videoWidget() || !w->videoWidget()->frameSize().isValid()
                        || !toolForm(serial) || !toolForm(serial)->isVisible()) {
                        return false;
                    }
                }
                return true;
            },
            timeoutMs);
    }

    static ToolForm *toolForm(const QString &serial)
    {
        VideoForm *w = Dialog::videoFormOf(serial);
        return w ? w->findChild<ToolForm *>() : nullptr;
    }

    static QPushButton *toolButton(const QString &serial, const QString &name)
    {
        ToolForm *t = toolForm(serial);
        return t ? t->findChild<QPushButton *>(name) : nullptr;
    }

    // Control messages of one kind so far, optionally only those matching a field.
    QList<QJsonObject> messages(const QString &serial, const QString &name, const QString &field = QString(),
                                const QJsonValue &value = QJsonValue()) const
    {
        QList<QJsonObject> out;
        for (const QJsonObject &o : m_sim.controlMessages(serial, name)) {
            if (field.isEmpty() || o.value(field) == value) {
                out << o;
            }
        }
        return out;
    }

    // See sessionfixture::controlSentinel.
    bool sentinel(const QString &serial, int timeoutMs = 10000)
    {
        return sessionfixture::controlSentinel(m_sim, serial, timeoutMs);
    }

private:
    QTemporaryDir m_config;
    QTemporaryDir m_records;
    DeviceSim m_sim;
    QStringList m_serials;
    QScopedPointer<Dialog> m_dialog;
};

#endif // MAINWINDOWFIXTURE_H
