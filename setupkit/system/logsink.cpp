/*
 * Keeps one process-wide sink pointer; it is atomic so any thread may log.
 */
#include "system/logsink.h"

#include <atomic>

namespace {

std::atomic<SetupLogSink> s_sink{nullptr};

} // namespace

void SetSetupLogSink(SetupLogSink sink)
{
    s_sink.store(sink);
}

void LogSetupLine(const std::wstring& line)
{
    if (SetupLogSink sink = s_sink.load())
        sink(line);
}
