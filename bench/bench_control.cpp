// Input latency of the control path: from a mouse event handed to the
// controller to its bytes arriving at the device end of the control socket,
// over 10000 events on a running event loop, one event in flight at a time.
// The yardstick is one bare write() of the same bytes on the same socket,
// timed the same way. A burst run then checks that no message is ever
// reordered or merged.
//
// Prints BENCH control <figure> <value> <unit>.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QHostAddress>
#include <QMouseEvent>
#include <QTcpSocket>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "control/controller.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEvents = 10000;
constexpr int kTouchSize = 32;
const QSize kFrame(1080, 1920);
const QSize kShown(540, 960);

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Position of event i in the shown area; each of the 10000 is distinct.
QPointF eventPos(int i)
{
    return QPointF(i % 500, (i / 500) % 960);
}

// The device end: accepts one connection and time-stamps every whole 32-byte
// touch message as it arrives, checking its position against the sequence.
class DeviceEnd
{
public:
    bool listen()
    {
        m_listenFd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        if (m_listenFd < 0 || ::bind(m_listenFd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0
            || ::listen(m_listenFd, 1) != 0) {
            return false;
        }
        socklen_t len = sizeof addr;
        ::getsockname(m_listenFd, reinterpret_cast<sockaddr *>(&addr), &len);
        m_port = ntohs(addr.sin_port);
        return true;
    }
    quint16 port() const { return m_port; }

    // Starts a run expecting `count` messages; onMessage runs on the reader thread.
    void start(int count, std::function<void(int)> onMessage)
    {
        m_expected = count;
        m_received = 0;
        m_arrival.assign(size_t(count), 0);
        m_onMessage = std::move(onMessage);
    }

    void run()
    {
        m_thread = std::thread([this] {
            m_fd = ::accept(m_listenFd, nullptr, nullptr);
            QByteArray pending;
            char buf[65536];
            for (;;) {
                const ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    break;
                }
                const qint64 t = nowNs();
                pending.append(buf, int(n));
                while (pending.size() >= kTouchSize) {
                    check(pending.left(kTouchSize));
                    pending.remove(0, kTouchSize);
                    const int i = m_received.load();
                    if (i < m_expected) {
                        m_arrival[size_t(i)] = t;
                    }
                    m_received.store(i + 1);
                    if (m_onMessage) {
                        m_onMessage(i);
                    }
                }
            }
        });
    }

    void stop()
    {
        if (m_thread.joinable()) {
            m_thread.join();
        }
        ::close(m_fd);
        ::close(m_listenFd);
    }

    int received() const { return m_received.load(); }
    qint64 arrival(int i) const { return m_arrival[size_t(i)]; }
    int reordered() const { return m_reordered.load(); }

    // Message i of a run must be the touch for event i.
    void check(const QByteArray &m)
    {
        const auto *p = reinterpret_cast<const uchar *>(m.constData());
        auto be32 = [p](int o) { return qint32((p[o] << 24) | (p[o + 1] << 16) | (p[o + 2] << 8) | p[o + 3]); };
        const int i = m_received.load() % kEvents;
        const QPointF pos = eventPos(i);
        if (p[0] != 2 || be32(10) != int(pos.x()) * 2 || be32(14) != int(pos.y()) * 2) {
            ++m_reordered;
        }
    }

    int fd() const { return m_fd; }

private:
    int m_listenFd = -1;
    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    int m_expected = 0;
    std::atomic<int> m_received {0};
    std::atomic<int> m_reordered {0};
    std::vector<qint64> m_arrival;
    std::function<void(int)> m_onMessage;
};

struct Stats
{
    double p50 = 0;
    double p99 = 0;
};

Stats percentiles(std::vector<qint64> v)
{
    std::sort(v.begin(), v.end());
    Stats s;
    s.p50 = v[v.size() / 2] / 1000.0;
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)] / 1000.0;
    return s;
}

void print(const char *figure, double value, const char *unit)
{
    std::printf("BENCH control %s %.3f %s\n", figure, value, unit);
    std::fflush(stdout);
}

// One measured run: `send(i)` hands event i over at time t0[i]; the next
// event goes once the device end has the previous one.
Stats measure(QCoreApplication &app, DeviceEnd &device, const std::function<void(int)> &send)
{
    std::vector<qint64> t0(kEvents, 0);
    int next = 0;
    std::function<void()> step = [&] {
        if (next == kEvents) {
            app.quit();
            return;
        }
        const int i = next++;
        t0[size_t(i)] = nowNs();
        send(i);
    };
    device.start(kEvents, [&](int) { QMetaObject::invokeMethod(&app, step, Qt::QueuedConnection); });
    QTimer::singleShot(0, &app, step);
    app.exec();
    std::vector<qint64> latency(kEvents);
    for (int i = 0; i < kEvents; ++i) {
        latency[size_t(i)] = device.arrival(i) - t0[size_t(i)];
    }
    return percentiles(latency);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    DeviceEnd device;
    if (!device.listen()) {
        std::fprintf(stderr, "cannot listen\n");
        return 1;
    }
    device.run();

    QTcpSocket control;
    control.connectToHost(QHostAddress::LocalHost, device.port());
    if (!control.waitForConnected(10000)) {
        std::fprintf(stderr, "cannot connect\n");
        return 1;
    }

    int sendCalls = 0;
    int badWrites = 0;
    std::vector<QByteArray> wire(kEvents);
    Controller controller([&](const QByteArray &bytes) -> qint64 {
        if (bytes.size() != kTouchSize) {
            ++badWrites; // two messages in one write, or a broken one
        }
        wire[size_t(sendCalls % kEvents)] = bytes;
        ++sendCalls;
        return control.write(bytes);
    });

    // Mouse drag events through the controller, as the video window hands them over.
    auto sendEvent = [&](int i) {
        const QPointF pos = eventPos(i);
        QMouseEvent ev(i == 0 ? QEvent::MouseButtonPress : QEvent::MouseMove, pos, pos, pos,
                       i == 0 ? Qt::LeftButton : Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        controller.sendMouseEvent(&ev, kFrame, kShown);
    };
    const Stats viaController = measure(app, device, sendEvent);

    // The same bytes, one bare write() each on the same socket.
    const int fd = int(control.socketDescriptor());
    std::vector<qint64> writeCost(kEvents);
    auto bareWrite = [&](int i) {
        const qint64 t = nowNs();
        const QByteArray &bytes = wire[size_t(i)];
        if (::write(fd, bytes.constData(), size_t(bytes.size())) != kTouchSize) {
            ++badWrites;
        }
        writeCost[size_t(i)] = nowNs() - t;
    };
    const Stats viaWrite = measure(app, device, bareWrite);
    const Stats writeCall = percentiles(writeCost);

    // Burst: every event posted before the loop runs; order and boundaries must hold.
    const int callsBefore = sendCalls;
    device.start(kEvents, [&](int i) {
        if (i + 1 == kEvents) {
            QMetaObject::invokeMethod(&app, [&] { app.quit(); }, Qt::QueuedConnection);
        }
    });
    const qint64 burstStart = nowNs();
    for (int i = 0; i < kEvents; ++i) {
        sendEvent(i);
    }
    app.exec();
    const double burstMs = (nowNs() - burstStart) / 1e6;
    const int burstCalls = sendCalls - callsBefore;

    control.disconnectFromHost();
    control.close();
    device.stop();

    print("controller_p50", viaController.p50, "us");
    print("controller_p99", viaController.p99, "us");
    print("bare_write_p50", viaWrite.p50, "us");
    print("bare_write_p99", viaWrite.p99, "us");
    print("p50_vs_bare_write", viaController.p50 / viaWrite.p50, "x");
    print("p99_vs_bare_write", viaController.p99 / viaWrite.p99, "x");
    print("write_call_p50", writeCall.p50, "us");
    print("burst_10000_events", burstMs, "ms");
    print("reordered", device.reordered(), "count");
    print("merged_or_split_writes", badWrites + std::abs(burstCalls - kEvents), "count");
    return device.reordered() == 0 && badWrites == 0 && burstCalls == kEvents ? 0 : 1;
}
