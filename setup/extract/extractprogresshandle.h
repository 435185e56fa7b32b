// The progress handle of a running extraction: the installation worker
// publishes its extraction object here while it extracts, and the window's
// timer reads the progress fraction from another thread.
//
// A reader that has just picked up the object must never call into it after
// the worker destroyed it, so Clear() waits until every read that may have
// seen the object has finished. Reads take no lock: a reader announces itself
// with a counter and the worker waits out that counter after withdrawing the
// object (both with sequentially consistent atomics, so one of the two always
// sees the other). Reads are short; the worker waits at most one of them.
#pragma once

#include <atomic>

class C7zExtractImpl;

class ExtractProgressHandle
{
public:
    ExtractProgressHandle() = default;
    ExtractProgressHandle(const ExtractProgressHandle&) = delete;
    ExtractProgressHandle& operator=(const ExtractProgressHandle&) = delete;

    // Worker: makes `extractor` readable. It must stay alive until Clear() returns.
    void Publish(C7zExtractImpl* extractor);
    // Worker: withdraws the object and returns once no reader uses it any more;
    // the object may be destroyed right after.
    void Clear();

    // Any thread: whether an extraction is published right now.
    bool IsSet() const;
    // Any thread: the published extraction's progress in [0, 1], or a negative
    // value when none is published.
    double Read() const;

private:
    std::atomic<C7zExtractImpl*> m_extractor{nullptr};
    mutable std::atomic<int> m_readers{0};
};
