#include "extract/extractprogresshandle.h"

#include "extract/c7zextractimpl.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

void yieldToOthers()
{
#ifdef _WIN32
    SwitchToThread();
#else
    sched_yield();
#endif
}

} // namespace

void ExtractProgressHandle::Publish(C7zExtractImpl* extractor)
{
    m_extractor.store(extractor);
}

void ExtractProgressHandle::Clear()
{
    m_extractor.store(nullptr);
    // A reader that counted itself in before the store above may still hold
    // the old object; one that counts in later finds null.
    while (m_readers.load() != 0)
        yieldToOthers();
}

bool ExtractProgressHandle::IsSet() const
{
    return m_extractor.load() != nullptr;
}

double ExtractProgressHandle::Read() const
{
    m_readers.fetch_add(1);
    const C7zExtractImpl* extractor = m_extractor.load();
    const double progress = extractor ? extractor->ExtractProgress() : -1.0;
    m_readers.fetch_sub(1);
    return progress;
}
