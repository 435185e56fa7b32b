// The device description and run-time state files of the simulated phone are
// read from disk; any content must be accepted or refused without a crash.

#include "devicedesc.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<int>(size));
    QList<sim::DeviceDesc> devices;
    QString error;
    sim::parseDescription(bytes, &devices, &error);
    const sim::RuntimeState state = sim::RuntimeState::fromJson(bytes);
    sim::attachedTransports(devices, state);
    QJsonObject scenario;
    if (sim::parseScenarioText(QString::fromUtf8(bytes), &scenario, &error)) {
        sim::Scenario s;
        sim::applyScenario(&s, scenario, &error);
    }
    return 0;
}
