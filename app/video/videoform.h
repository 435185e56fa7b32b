#ifndef VIDEOFORM_H
#define VIDEOFORM_H

#include <QLabel>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include "video/qyuvopenglwidget.h"

#include "session/deviceobserver.h"

namespace Ui {
class videoForm;
}
namespace orvex {
class IDevice;
}
class KeepRatioWidget;

// The window that shows one phone: its own title bar, the picture kept at the
// phone's aspect ratio, the frame-rate overlay, the shortcuts that drive the
// phone and the forwarding of mouse, wheel and key input. It follows one
// device session as an observer and looks the session up by serial every time
// it acts. GUI thread only.
class VideoForm : public QWidget, public orvex::DeviceObserver
{
    Q_OBJECT
public:
    explicit VideoForm(bool framelessWindow = false, QWidget *parent = nullptr);
    ~VideoForm() override;

    void setDeviceSerial(const QString &serial);
    const QString &deviceSerial() const { return m_serial; }
    void fitToFrameSize(const QSize &frameSize);
    void setFpsVisible(bool visible);
    void setStayOnTop(bool top);
    void toggleFullScreen();
    // Shows or hides the tool window docked at the right edge. The first time,
    // toolWindowWanted asks the owner for one; without an answer there is none.
    void setToolWindowVisible(bool show);
    // Takes the tool window the owner built (a child of this window, so it
    // goes with it), normally while toolWindowWanted is being emitted.
    void setToolWindow(QWidget *toolWindow);
    bool isGroupControlHost();

    QYUVOpenGLWidget *videoWidget() const { return m_videoWidget; }
    KeepRatioWidget *keepRatioWidget() const;
    QLabel *fpsLabel() const { return m_fpsLabel; }
    QSize frameSize() const { return m_frameSize; }
    QSize normalSize() const { return m_normalSize; }
    float widthHeightRatio() const { return m_widthHeightRatio; }

    // The window size fitToFrameSize chooses for a frame on a screen area:
    // the frame's shape scaled to the screen, or the normal size when that
    // would be too small to use.
    static QSize windowSizeFor(const QSize &frameSize, const QRect &screenRect, const QSize &normalSize);
    // The size fitToFrameSize would show a frame at, before the usability check.
    static QSize showSizeFor(const QSize &frameSize, const QRect &screenRect);
    // A rectangle of global logical coordinates on a screen whose top-left is
    // `screenOrigin` and whose scale is `ratio`, in the screen's native pixels
    // (what cursor confinement takes).
    static QRect nativeScreenRect(const QRect &logical, const QPoint &screenOrigin, qreal ratio);

    // DeviceObserver
    void onFrameReady(int width, int height, uint8_t *dataY, uint8_t *dataU, uint8_t *dataV, int linesizeY,
                      int linesizeU, int linesizeV) override;
    void onFpsUpdated(quint32 fps) override;
    void onGrabCursor(bool grab) override;

signals:
    // Emitted when the tool window is first needed and none has been given.
    // The owner answers it at once (a direct connection) with setToolWindow:
    // the tool window knows this window, not the other way round.
    void toolWindowWanted();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void showEvent(QShowEvent *event) override;

    // Available area of the screen showing this window (the primary screen
    // while it has none); empty when there is no screen at all.
    virtual QRect availableScreenRect() const;

private:
    void initUi();
    void initTitleBar();
    void initShortcuts();
    QPointer<orvex::IDevice> device() const;
    QRect videoRectInWindow() const;
    bool insideVideo(const QPoint &windowPos) const;
    QPointF toVideoPos(const QPointF &windowPos) const;
    void forwardMouse(const QMouseEvent *event, const QPointF &videoPos);
    void resizeSquare();
    void removeBlackRect();

    Ui::videoForm *ui;
    // The tool window, docked at this window's right edge; seen as a plain
    // widget (its group-control switch is read as a property).
    QPointer<QWidget> m_toolForm;
    QPointer<QYUVOpenGLWidget> m_videoWidget;
    QPointer<QLabel> m_fpsLabel;
    QSize m_frameSize;
    QSize m_normalSize = QSize(350, 750);
    QPoint m_dragPosition;
    float m_widthHeightRatio = 0.5f;
    QPoint m_fullScreenBeforePos;
    QString m_serial;
    // Keys whose press went to the phone: only their releases follow. The
    // press of a shortcut's key (the F of Ctrl+f) never reaches this window,
    // and its release alone would reach the phone as a key lifted that was
    // never pressed.
    QSet<int> m_keysDown;
    // Mouse buttons whose press went to the phone: each is ended by its
    // release wherever the cursor is then. A press that became BACK or HOME,
    // or started moving the window, has no touch on the phone to end.
    Qt::MouseButtons m_buttonsDown;
};

#endif // VIDEOFORM_H
