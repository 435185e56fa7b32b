/*
 * Hosts one phone's video window: a rounded frameless window with a title bar, a ratio-keeping
 * area that holds the OpenGL video view, and keyboard shortcuts. Decoded frames arrive through
 * onFrameReady, which fits the window to the frame's shape before handing the planes to the view.
 * Mouse, wheel, key and drop events are sent to the device, which is looked up by serial on each
 * use, so once a session has ended they do nothing. Entering full screen holds DisplayAwake and
 * hides the tool window; leaving full screen or closing releases it, and closing also stops the
 * session.
 */
#include "video/videoform.h"

#include <QApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <cmath>

#include "config/config.h"
#include "control/mousetap.h"
#include "session/idevicemanage.h"
#include "ui_videoform.h"
#include "video/displayawake.h"
#include "video/hovericonfilter.h"
#include "video/keepratiowidget.h"
#include "video/qyuvopenglwidget.h"

namespace {
// The ratio widget stays transparent, so the letterbox shows the form's dark colour.
const char *const kWindowStyle =
    "#videoForm { border-radius: 12px; background-color: #2b2b2b; }\n"
    "#keepRatioWidget { background: transparent; }\n";

// An SVG drawn into a small transparent image, so the button shows it crisply.
QIcon renderedIcon(const QString &path, int side)
{
    // A missing or unreadable resource gives a null icon, which HoverIconFilter will never set.
    const QIcon source(path);
    if (source.isNull()) {
        return QIcon();
    }
    // Cleared to transparent first, so only the SVG's own strokes are opaque.
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    source.paint(&painter, QRect(0, 0, side, side));
    painter.end();
    return QIcon(QPixmap::fromImage(image));
}
} // namespace

VideoForm::VideoForm(bool framelessWindow, QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::videoForm)
{
    // Order matters: the widgets from the .ui file must exist before initUi fills keepRatioWidget
    // and before the title-bar buttons join its layout.
    ui->setupUi(this);
    initUi();
    initTitleBar();
    initShortcuts();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    if (framelessWindow) {
        setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    }
    // Treats the starting 350x750 size as a frame size, which sets a portrait ratio of about 0.47
    // for the letterbox before any frame arrives.
    fitToFrameSize(size());
}

VideoForm::~VideoForm()
{
    // ui is deleted here by hand; the child widgets are removed by QWidget's own teardown.
    delete ui;
}

KeepRatioWidget *VideoForm::keepRatioWidget() const
{
    return ui->keepRatioWidget;
}

void VideoForm::initUi()
{
    // The translucent background lets the corners outside paintEvent's rounded rectangle show
    // through.
    setAttribute(Qt::WA_TranslucentBackground);
    setStyleSheet(styleSheet() + "\n" + QString::fromLatin1(kWindowStyle));
    setAcceptDrops(true);
    resize(350, 750);

    // Created without a parent; setContent reparents it into the ratio widget, which sets its
    // geometry from then on.
    m_videoWidget = new QYUVOpenGLWidget();
    // Stays hidden until the first frame, when onFrameReady shows it.
    m_videoWidget->hide();
    m_videoWidget->setStyleSheet("QYUVOpenGLWidget {    border-radius: 10px;    background-color: black;}");
    ui->keepRatioWidget->setContent(m_videoWidget);
    ui->keepRatioWidget->setAspectRatio(m_widthHeightRatio);

    // A child of the video view, so it sits over the picture near its top-left corner.
    m_fpsLabel = new QLabel(m_videoWidget);
    QFont font = m_fpsLabel->font();
    font.setPointSize(15);
    font.setBold(true);
    m_fpsLabel->setFont(font);
    m_fpsLabel->move(5, 15);
    m_fpsLabel->setMinimumWidth(100);
    m_fpsLabel->setStyleSheet("QLabel {color: #00FF00;}");

    // Tracking is on for every layer, so moves reach mouseMoveEvent even when no button is held.
    setMouseTracking(true);
    ui->keepRatioWidget->setMouseTracking(true);
    m_videoWidget->setMouseTracking(true);
    ui->widget->setMouseTracking(true);
}

void VideoForm::initTitleBar()
{
    ui->icon->setPixmap(QPixmap(":/image/tray/logo.png")
                            .scaled(ui->icon->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
    ui->icon->setAlignment(Qt::AlignCenter);
    ui->name->setText(Config::instance().getWindowTitle());
    // Filtered by eventFilter, so pressing on them drags the window.
    ui->icon->installEventFilter(this);
    ui->name->installEventFilter(this);

    // addWidget appends each button after the .ui's own widgets, so the order of the calls below
    // sets the order minimize, maximize, close.
    auto makeButton = [this](const char *objectName) {
        auto *button = new QPushButton(ui->widget);
        button->setObjectName(objectName);
        button->setFixedSize(24, 24);
        button->setFocusPolicy(Qt::NoFocus);
        button->setCursor(Qt::PointingHandCursor);
        ui->titleBarLayout->addWidget(button);
        return button;
    };

    QPushButton *minimize = makeButton("minimizeBtn");
    const QIcon minNormal = renderedIcon(":/image/tray/minus.svg", 16);
    minimize->setIcon(minNormal);
    minimize->setIconSize(QSize(16, 16));
    minimize->setStyleSheet("QPushButton { background: transparent; border: none; }"
                            "QPushButton:hover { background: rgba(0, 0, 0, 0.05); border-radius: 4px; }");
    // The filter is parented to the button, so it is removed together with it.
    minimize->installEventFilter(new HoverIconFilter(minNormal, QIcon(":/image/tray/minus2.svg"), minimize));
    connect(minimize, &QPushButton::clicked, this, &QWidget::showMinimized);

    QPushButton *maximize = makeButton("maximizeBtn");
    maximize->setStyleSheet("QPushButton { background: transparent; border: none; border-image: url(:/image/tray/stop.png); }"
                            "QPushButton:hover { border-image: url(:/image/tray/stop2.png); }");
    connect(maximize, &QPushButton::clicked, this, [this]() { isMaximized() ? showNormal() : showMaximized(); });

    QPushButton *close = makeButton("closeBtn");
    const QIcon closeNormal = renderedIcon(":/image/tray/close.svg", 16);
    close->setIcon(closeNormal);
    close->setIconSize(QSize(16, 16));
    close->setStyleSheet("QPushButton { background: transparent; border: none; }"
                         "QPushButton:hover { background: rgba(255, 0, 0, 0.1); border-radius: 4px; }");
    QIcon closeHover(":/image/tray/close2.png");
    // A hover image that cannot be loaded gives an empty pixmap; the normal icon is then kept on
    // hover as well.
    if (closeHover.pixmap(16, 16).isNull()) {
        closeHover = closeNormal;
    }
    close->installEventFilter(new HoverIconFilter(closeNormal, closeHover, close));
    // QWidget::close runs closeEvent, which saves the geometry and stops the session.
    connect(close, &QPushButton::clicked, this, &QWidget::close);

    ui->titleBarLayout->setSpacing(8);
}

void VideoForm::initShortcuts()
{
    struct Binding
    {
        QKeySequence keys;
        std::function<void(orvex::IDevice *)> action;
        bool autoRepeat;
    };
    // Each action runs only while a device is found for the serial, so even full screen needs a
    // live device when reached this way. Full screen is the only binding that ignores the device
    // argument, and the only one that does not repeat while its key is held.
    const QList<Binding> bindings = {
        {QKeySequence("Ctrl+f"), [this](orvex::IDevice *) { toggleFullScreen(); }, false},
        {QKeySequence("Ctrl+h"), [](orvex::IDevice *d) { d->pressHome(); }, true},
        {QKeySequence("Ctrl+b"), [](orvex::IDevice *d) { d->pressBack(); }, true},
        {QKeySequence("Ctrl+s"), [](orvex::IDevice *d) { d->pressAppSwitch(); }, true},
        {QKeySequence("Ctrl+m"), [](orvex::IDevice *d) { d->pressMenu(); }, true},
        {QKeySequence("Ctrl+up"), [](orvex::IDevice *d) { d->pressVolumeUp(); }, true},
        {QKeySequence("Ctrl+down"), [](orvex::IDevice *d) { d->pressVolumeDown(); }, true},
        {QKeySequence("Ctrl+p"), [](orvex::IDevice *d) { d->pressPower(); }, true},
        {QKeySequence("Ctrl+o"), [](orvex::IDevice *d) { d->setScreenPower(false); }, true},
        {QKeySequence("Ctrl+n"), [](orvex::IDevice *d) { d->expandNotifications(); }, true},
        {QKeySequence("Ctrl+Shift+n"), [](orvex::IDevice *d) { d->collapsePanels(); }, true},
        {QKeySequence("Ctrl+c"), [](orvex::IDevice *d) { d->pressCopy(); }, true},
        {QKeySequence("Ctrl+x"), [](orvex::IDevice *d) { d->pressCut(); }, true},
        {QKeySequence("Ctrl+v"), [](orvex::IDevice *d) { d->sendClipboard(true); }, true},
        {QKeySequence("Ctrl+Shift+v"), [](orvex::IDevice *d) { d->pasteClipboardAsText(); }, true},
    };
    for (const Binding &b : bindings) {
        auto *shortcut = new QShortcut(b.keys, this);
        // Fires only while this window is the active window, not while the tool window or another
        // window has focus.
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(b.autoRepeat);
        // Copied, so the lambda owns the action after bindings goes out of scope.
        const auto action = b.action;
        connect(shortcut, &QShortcut::activated, this, [this, action]() {
            // Looked up at each press, because the session may have ended since the shortcut was
            // made.
            QPointer<orvex::IDevice> d = device();
            if (d) {
                action(d);
            }
        });
    }
    // These two act on the window alone.
    auto *square = new QShortcut(QKeySequence("Ctrl+g"), this);
    square->setContext(Qt::WindowShortcut);
    connect(square, &QShortcut::activated, this, &VideoForm::resizeSquare);
    auto *fit = new QShortcut(QKeySequence("Ctrl+w"), this);
    fit->setContext(Qt::WindowShortcut);
    connect(fit, &QShortcut::activated, this, &VideoForm::removeBlackRect);
}

QPointer<orvex::IDevice> VideoForm::device() const
{
    // With no serial set there is no device, and every input handler does nothing.
    if (m_serial.isEmpty()) {
        return nullptr;
    }
    return orvex::IDeviceManage::instance().device(m_serial);
}

void VideoForm::setDeviceSerial(const QString &serial)
{
    m_serial = serial;
}

void VideoForm::setFpsVisible(bool visible)
{
    if (m_fpsLabel) {
        m_fpsLabel->setVisible(visible);
    }
}

void VideoForm::setStayOnTop(bool top)
{
    // Changing the window flags hides a visible window, so both windows are shown again afterwards
    // if they were visible before.
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, top);
    if (m_toolForm) {
        const bool toolVisible = m_toolForm->isVisible();
        m_toolForm->setWindowFlag(Qt::WindowStaysOnTopHint, top);
        if (toolVisible) {
            m_toolForm->show();
        }
    }
    if (wasVisible) {
        show();
    }
}

QRect VideoForm::availableScreenRect() const
{
    QScreen *screen = nullptr;
    // The screen the window is on, or the primary screen before the window has a native handle.
    if (QWindow *window = windowHandle()) {
        screen = window->screen();
    }
    if (!screen) {
        screen = QGuiApplication::primaryScreen();
    }
    return screen ? screen->availableGeometry() : QRect();
}

QSize VideoForm::showSizeFor(const QSize &frameSize, const QRect &screenRect)
{
    // A frame with no width or height gives an invalid size.
    if (frameSize.height() <= 0 || frameSize.width() <= 0) {
        return QSize();
    }
    const float ratio = float(frameSize.width()) / float(frameSize.height());
    QSize show;
    // Portrait frames take the frame height, capped 200 px below the available height, and
    // landscape frames take the frame width, capped at half the screen width; the other side
    // follows the ratio. Example: a 1080x2400 frame on a 1920x1040 area gives height min(2400,
    // 840) = 840 and width int(840 * 0.45) = 378.
    if (ratio < 1.0f) {
        show.setHeight(qMin(frameSize.height(), screenRect.height() - 200));
        show.setWidth(int(show.height() * ratio));
    } else {
        show.setWidth(qMin(frameSize.width(), screenRect.width() / 2));
        show.setHeight(int(show.width() / ratio));
    }
    return show;
}

QSize VideoForm::windowSizeFor(const QSize &frameSize, const QRect &screenRect, const QSize &normalSize)
{
    const QSize show = showSizeFor(frameSize, screenRect);
    // A picture under 400x900, or no frame at all, falls back to the normalSize passed in, so the
    // 378x840 of the example above gives back normalSize.
    if (frameSize.isEmpty() || show.width() < 400 || show.height() < 900) {
        return normalSize;
    }
    return show;
}

void VideoForm::fitToFrameSize(const QSize &frameSize)
{
    // Runs on every frame, but only a new size (for example 1080x2400 becoming 2400x1080) goes on
    // to lay out the window again.
    if (frameSize == m_frameSize) {
        return;
    }
    m_frameSize = frameSize;
    // A zero height gives -1, which lets the content fill the container.
    m_widthHeightRatio = frameSize.height() != 0 ? float(frameSize.width()) / float(frameSize.height()) : -1.0f;
    ui->keepRatioWidget->setAspectRatio(m_widthHeightRatio);

    QRect screenRect = availableScreenRect();
    if (screenRect.isEmpty()) {
        qWarning("getScreenRect is empty");
        return;
    }
    const QSize show = showSizeFor(frameSize, screenRect);

    // Full screen and the maximized state are left first, so the resize below applies to a normal
    // window.
    if (isFullScreen() && device()) {
        toggleFullScreen();
    }
    if (isMaximized()) {
        showNormal();
    }
    // The comparison is with showSizeFor's size, not with the fallback that windowSizeFor may
    // pick.
    if (size() == show) {
        return;
    }
    resize(windowSizeFor(frameSize, screenRect, m_normalSize));

    screenRect = availableScreenRect();
    if (screenRect.isEmpty()) {
        qWarning("getScreenRect is empty");
        return;
    }
    // Centres the window on the available area: the area's centre minus half the window's size.
    move(screenRect.center() - QRect(0, 0, width(), height()).center());
}

void VideoForm::toggleFullScreen()
{
    if (isFullScreen()) {
        // On entry a landscape ratio was replaced by -1 to stretch the picture; the real ratio is
        // put back here.
        if (m_widthHeightRatio > 1.0f) {
            ui->keepRatioWidget->setAspectRatio(m_widthHeightRatio);
        }
        showNormal();
        // Restores the size and position saved on entry. DisplayAwake counts one hold per holder,
        // so this releases only this window's hold.
        resize(m_normalSize);
        move(m_fullScreenBeforePos);
        setToolWindowVisible(true);
        DisplayAwake::release(this);
    } else {
        if (m_widthHeightRatio > 1.0f) {
            // A landscape picture is stretched over the whole screen; a portrait
            // one keeps its shape.
            ui->keepRatioWidget->setAspectRatio(-1.0f);
        }
        // Saved before setGeometry below overwrites them.
        m_normalSize = size();
        m_fullScreenBeforePos = pos();
        setToolWindowVisible(false);
        // On X11 the full-screen state is only a request to the window
        // manager; with none that acts on it (a bare X session, a kiosk) the
        // window would keep its size, so it takes its screen's area itself
        // first, as leaving full screen restores the size itself. (Before the
        // state changes: a geometry set afterwards would drop the state.)
        QScreen *screen = windowHandle() ? windowHandle()->screen() : nullptr;
        if (!screen) {
            screen = QGuiApplication::primaryScreen();
        }
        if (screen) {
            setGeometry(screen->geometry());
        }
        showFullScreen();
        // Held with this window as the holder, so destroying the window also releases it.
        DisplayAwake::hold(this);
    }
}

void VideoForm::setToolWindow(QWidget *toolWindow)
{
    m_toolForm = toolWindow;
}

void VideoForm::setToolWindowVisible(bool show)
{
    // With no tool window yet, a slot connected to toolWindowWanted may create one and pass it
    // through setToolWindow during the emit; if none comes, nothing is shown.
    if (!m_toolForm) {
        emit toolWindowWanted();
        if (!m_toolForm) {
            return;
        }
    }
    // Against the outer edge: move() places the tool window's frame, and a
    // framed window's client width would leave it over this window's border.
    const QRect frame = frameGeometry();
    // Placed right of this window's frame, 30 px below its top.
    m_toolForm->move(frame.x() + frame.width(), frame.y() + 30);
    m_toolForm->setVisible(show);
}

bool VideoForm::isGroupControlHost()
{
    // The group-control switch lives on the tool window.
    return m_toolForm && m_toolForm->property("groupControlHost").toBool();
}

void VideoForm::resizeSquare()
{
    const QRect screenRect = availableScreenRect();
    if (screenRect.isEmpty()) {
        qWarning("getScreenRect is empty");
        return;
    }
    // A square whose side is the available height: a 1920x1040 area gives 1040x1040.
    resize(screenRect.height(), screenRect.height());
}

void VideoForm::removeBlackRect()
{
    // Invalid with no content or no ratio, and the window then keeps its size; otherwise the
    // window takes the picture's size, which drops the letterbox bars.
    const QSize content = ui->keepRatioWidget->contentSize();
    if (content.isValid()) {
        resize(content);
    }
}

void VideoForm::onFrameReady(int width, int height, uint8_t *dataY, uint8_t *dataU, uint8_t *dataV, int linesizeY,
                             int linesizeU, int linesizeV)
{
    if (!m_videoWidget) {
        return;
    }
    if (m_videoWidget->isHidden()) {
        // Shown on the first frame.
        m_videoWidget->show();
    }
    const QSize frame(width, height);
    // The window and the letterbox come first, then the texture size, then the planes: resizeFrame
    // must come before uploadPlanes so the textures fit the new frame.
    fitToFrameSize(frame);
    m_videoWidget->resizeFrame(frame);
    m_videoWidget->uploadPlanes(dataY, dataU, dataV, linesizeY, linesizeU, linesizeV);
}

void VideoForm::onFpsUpdated(quint32 fps)
{
    if (m_fpsLabel) {
        m_fpsLabel->setText(QString("FPS:%1").arg(fps));
    }
}

void VideoForm::onGrabCursor(bool grab)
{
    if (!m_videoWidget) {
        return;
    }
    // The picture's rectangle in global logical coordinates.
    const QRect logical(ui->keepRatioWidget->mapToGlobal(m_videoWidget->pos()), m_videoWidget->size());
    const QScreen *screen = m_videoWidget->screen();
    // MouseTap is given native pixels; the rectangle is scaled about the origin of its own screen.
    QRect rc = nativeScreenRect(logical, screen ? screen->geometry().topLeft() : QPoint(),
                                m_videoWidget->devicePixelRatioF());
    // The cursor stays 10 px inside the picture on every side.
    rc.adjust(10, 10, -10, -10);
    MouseTap::instance()->confineCursor(rc, grab);
}

QRect VideoForm::nativeScreenRect(const QRect &logical, const QPoint &screenOrigin, qreal ratio)
{
    // Qt scales a screen's contents about the screen's own top-left corner,
    // which keeps its native position: on a scaled monitor right of the
    // primary one, scaling the global position as a whole would land on
    // another part of the desktop.
    auto toNative = [&](const QPoint &p) {
        // Example: screen origin (1920, 0), ratio 1.5 and logical point (2020, 100) give (1920 +
        // 150, 150) = (2070, 150), not the (3030, 150) that scaling the whole point would give.
        return screenOrigin + QPoint(qRound((p.x() - screenOrigin.x()) * ratio), qRound((p.y() - screenOrigin.y()) * ratio));
    };
    return QRect(toNative(logical.topLeft()), toNative(logical.bottomRight()));
}

QRect VideoForm::videoRectInWindow() const
{
    // The whole ratio widget, letterbox included, counts as the picture in hit tests.
    return QRect(ui->keepRatioWidget->mapTo(this, QPoint(0, 0)), ui->keepRatioWidget->size());
}

bool VideoForm::insideVideo(const QPoint &windowPos) const
{
    return videoRectInWindow().contains(windowPos);
}

QPointF VideoForm::toVideoPos(const QPointF &windowPos) const
{
    // Measured from the video view's own corner, so points in the letterbox come out negative or
    // beyond the view's size.
    const QPoint origin = m_videoWidget ? m_videoWidget->mapTo(this, QPoint(0, 0)) : QPoint();
    return windowPos - QPointF(origin);
}

void VideoForm::forwardMouse(const QMouseEvent *event, const QPointF &videoPos)
{
    QPointer<orvex::IDevice> d = device();
    if (!d || !m_videoWidget) {
        return;
    }
    // The same event with the local position replaced by the picture position; the device also
    // gets the frame size and the view size to map it.
    QMouseEvent converted(event->type(), videoPos, event->windowPos(), event->screenPos(), event->button(),
                          event->buttons(), event->modifiers(), event->source());
    converted.setTimestamp(event->timestamp());
    d->sendMouseEvent(&converted, m_videoWidget->frameSize(), m_videoWidget->size());
}

bool VideoForm::eventFilter(QObject *watched, QEvent *event)
{
    // Only the title's icon and name reach this branch, and mouse fields are read only in the
    // mouse event cases.
    if (watched == ui->icon || watched == ui->name) {
        // The title's icon and name drag the window like its margins do.
        auto *mouse = static_cast<QMouseEvent *>(event);
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            if (mouse->button() == Qt::LeftButton) {
                m_dragPosition = mouse->globalPos() - frameGeometry().topLeft();
                // Consumed, so the label does not handle the press as well.
                return true;
            }
            break;
        case QEvent::MouseButtonRelease:
            if (mouse->button() == Qt::LeftButton) {
                m_dragPosition = QPoint(0, 0);
                return true;
            }
            break;
        case QEvent::MouseMove:
            // m_dragPosition doubles as the drag flag: (0, 0) means no drag is under way.
            if ((mouse->buttons() & Qt::LeftButton) && !m_dragPosition.isNull()) {
                move(mouse->globalPos() - m_dragPosition);
                return true;
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void VideoForm::mousePressEvent(QMouseEvent *event)
{
    QPointer<orvex::IDevice> d = device();
    // While a custom key map is active, the middle and right buttons are not turned into HOME and
    // BACK; they fall through as ordinary clicks.
    const bool keyMap = d && d->isCustomKeyMapActive();
    if (event->button() == Qt::MiddleButton && d && !keyMap) {
        d->pressHome();
        return;
    }
    if (event->button() == Qt::RightButton && d && !keyMap) {
        d->pressBack();
        return;
    }
    if (insideVideo(event->pos())) {
        const QPointF videoPos = toVideoPos(event->localPos());
        if (event->button() == Qt::LeftButton && m_videoWidget && m_videoWidget->width() > 0
            && m_videoWidget->height() > 0) {
            const double x = videoPos.x() / m_videoWidget->width();
            const double y = videoPos.y() / m_videoWidget->height();
            // Logs a left click as fractions of the view in a JSON-like form; for example, x is
            // 0.5 for a click at 180 in a 360 px wide view.
            qInfo().noquote() << QString("\"pos\": {\"x\": %1, \"y\": %2}")
                                     .arg(QString::number(x, 'g', 6), QString::number(y, 'g', 6));
        }
        // Remembered, so the matching release is forwarded even if it happens outside the picture.
        m_buttonsDown |= event->button();
        forwardMouse(event, videoPos);
    } else if (event->button() == Qt::LeftButton) {
        // Outside the picture, a left press starts dragging the window.
        m_dragPosition = event->globalPos() - frameGeometry().topLeft();
        event->accept();
    }
}

void VideoForm::mouseReleaseEvent(QMouseEvent *event)
{
    // A touch that was started ends even when the cursor has left the
    // picture meanwhile (a swipe out of it): at the picture's edge.
    if ((m_buttonsDown & event->button()) && m_videoWidget) {
        m_buttonsDown &= ~event->button();
        QPointF videoPos = toVideoPos(event->localPos());
        // Clamped to the view: in a 360 px view, a release at x -30 is sent at 0 and one at 400 is
        // sent at 360.
        videoPos.setX(qBound<qreal>(0.0, videoPos.x(), m_videoWidget->width()));
        videoPos.setY(qBound<qreal>(0.0, videoPos.y(), m_videoWidget->height()));
        forwardMouse(event, videoPos);
    }
    // Every release ends any window drag.
    m_dragPosition = QPoint(0, 0);
}

void VideoForm::mouseDoubleClickEvent(QMouseEvent *event)
{
    QPointer<orvex::IDevice> d = device();
    const bool inside = insideVideo(event->pos());
    // A left double-click on the margins of a window that is not maximized fits the window to the
    // picture.
    if (event->button() == Qt::LeftButton && !inside && !isMaximized()) {
        removeBlackRect();
    }
    if (event->button() == Qt::RightButton && d && !d->isCustomKeyMapActive()) {
        d->sendBackOrScreenOn(false);
        return;
    }
    if (event->button() == Qt::MiddleButton && d && !d->isCustomKeyMapActive()) {
        return; // the first click was HOME: there is no touch to go on with
    }
    if (inside) {
        // Recorded like a press, so the release that follows is forwarded.
        m_buttonsDown |= event->button();
        forwardMouse(event, toVideoPos(event->localPos()));
    }
}

void VideoForm::mouseMoveEvent(QMouseEvent *event)
{
    if (insideVideo(event->pos())) {
        // Moves inside the picture are forwarded whether or not a button is down.
        forwardMouse(event, toVideoPos(event->localPos()));
    } else if (!m_dragPosition.isNull() && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPos() - m_dragPosition);
        event->accept();
    }
}

void VideoForm::wheelEvent(QWheelEvent *event)
{
    // Outside the picture the wheel does nothing.
    if (!insideVideo(event->position().toPoint())) {
        return;
    }
    QPointer<orvex::IDevice> d = device();
    if (!d || !m_videoWidget) {
        return;
    }
    // Rebuilt with the picture-local position; the deltas, buttons, phase and inversion carry
    // over.
    QWheelEvent converted(toVideoPos(event->position()), event->globalPosition(), event->pixelDelta(),
                          event->angleDelta(), event->buttons(), event->modifiers(), event->phase(),
                          event->inverted());
    d->sendWheelEvent(&converted, m_videoWidget->frameSize(), m_videoWidget->size());
}

void VideoForm::keyPressEvent(QKeyEvent *event)
{
    QPointer<orvex::IDevice> d = device();
    if (!d) {
        return;
    }
    // Escape leaves full screen and is still sent to the device below.
    if (event->key() == Qt::Key_Escape && !event->isAutoRepeat() && isFullScreen()) {
        toggleFullScreen();
    }
    // Recorded, so that releases of keys pressed before this window had focus are not sent.
    m_keysDown.insert(event->key());
    d->sendKeyEvent(event, m_videoWidget ? m_videoWidget->frameSize() : QSize(),
                    m_videoWidget ? m_videoWidget->size() : QSize());
}

void VideoForm::keyReleaseEvent(QKeyEvent *event)
{
    QPointer<orvex::IDevice> d = device();
    if (!d) {
        return;
    }
    if (!m_keysDown.contains(event->key())) {
        return;
    }
    // An auto-repeat release keeps the key recorded, so the final release still passes the check
    // above.
    if (!event->isAutoRepeat()) {
        m_keysDown.remove(event->key());
    }
    d->sendKeyEvent(event, m_videoWidget ? m_videoWidget->frameSize() : QSize(),
                    m_videoWidget ? m_videoWidget->size() : QSize());
}

void VideoForm::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#2b2b2b"));
    // Rounded 12 px corners, matching the style sheet's border radius; the translucent background
    // keeps the area outside them clear.
    painter.drawRoundedRect(rect(), 12, 12);
}

void VideoForm::resizeEvent(QResizeEvent *event)
{
    Q_UNUSED(event)
    const QSize content = ui->keepRatioWidget->contentSize();
    // With no content or no ratio yet, the minimum sizes are left as they are.
    if (content.isEmpty()) {
        return;
    }
    // A landscape picture bounds the minimum height and a portrait one the minimum width: 0 while
    // the window is larger than the picture, otherwise the picture's size.
    if (m_widthHeightRatio > 1.0f) {
        setMinimumHeight(content.height() < height() ? 0 : content.height());
    } else {
        setMinimumWidth(content.width() < width() ? 0 : content.width());
    }
}

void VideoForm::closeEvent(QCloseEvent *event)
{
    // Closed while full screen (by the user, or because the session ended):
    // this window no longer needs the display kept on.
    DisplayAwake::release(this);
    QPointer<orvex::IDevice> d = device();
    if (d) {
        // The geometry is saved under the device's serial before the session is stopped.
        Config::instance().setWindowRect(d->serial(), geometry());
        d->stopSession();
    }
    QWidget::closeEvent(event);
}

void VideoForm::dragEnterEvent(QDragEnterEvent *event)
{
    // Every drag is accepted here; the files are checked only on drop.
    event->acceptProposedAction();
}

void VideoForm::dragMoveEvent(QDragMoveEvent *event)
{
    Q_UNUSED(event)
}

void VideoForm::dragLeaveEvent(QDragLeaveEvent *event)
{
    Q_UNUSED(event)
}

void VideoForm::dropEvent(QDropEvent *event)
{
    QPointer<orvex::IDevice> d = device();
    if (!d) {
        return;
    }
    // Taken: the program the files came from learns that they were (a drop
    // left ignored reads there as refused).
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        // A missing file, or a URL that is not a local file, shows a warning and moves on to the
        // next one.
        if (path.isEmpty() || !info.exists()) {
            QMessageBox::warning(this, "Orvex", tr("file does not exist"), QMessageBox::Ok);
            continue;
        }
        if (!d) {
            return; // the session ended while the box was open
        }
        // Files with the suffix apk are installed; anything else, folders included, is pushed to
        // the configured path under its own name.
        if (info.isFile() && info.suffix() == QLatin1String("apk")) {
            d->installApk(path);
        } else {
            d->pushFile(path, Config::instance().getPushFilePath() + info.fileName());
        }
    }
}

void VideoForm::showEvent(QShowEvent *event)
{
    Q_UNUSED(event)
    if (!isFullScreen()) {
        QPointer<VideoForm> self(this);
        // The QPointer and the context object keep the delayed call from touching a window that is
        // gone, and it skips windows that have gone full screen in the meantime.
        QTimer::singleShot(500, this, [self]() {
            if (self && !self->isFullScreen()) {
                self->setToolWindowVisible(true);
            }
        });
    }
}
