/*
 * Serves 7-Zip's reads from a byte range the caller owns. Only the pointer is stored, so the bytes
 * must outlive the stream. Read copies from m_position onward and advances it. Seek moves the same
 * position from the start, the current point or the end. GetSize reports the full length.
 */
#include "extract/csinstream.h"

#include <cstring>

CSInStream::CSInStream(const void* data, uint64_t size)
    : m_data(static_cast<const unsigned char*>(data)), m_size(size)
{
}

STDMETHODIMP CSInStream::QueryInterface(REFIID iid, void** object)
{
    *object = nullptr;
    // IInStream derives from ISequentialInStream, so one pointer serves IUnknown and both stream
    // interfaces.
    if (iid == IID_IUnknown || iid == IID_ISequentialInStream || iid == IID_IInStream)
        *object = static_cast<IInStream*>(this);
    else if (iid == IID_IStreamGetSize)
        *object = static_cast<IStreamGetSize*>(this);
    else
        return E_NOINTERFACE;
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CSInStream::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CSInStream::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

Z7_COM7F_IMF(CSInStream::Read(void* data, UInt32 size, UInt32* processedSize))
{
    if (processedSize)
        *processedSize = 0;
    // At or past the end, the result is E_FAIL with zero bytes processed.
    if (m_position >= m_size)
        return E_FAIL;
    const uint64_t remaining = m_size - m_position;
    // The copy is clamped to what remains. For example, with size 100, position 90 and a request
    // of 64, 10 bytes are copied and the position becomes 100.
    const UInt32 count = remaining < size ? static_cast<UInt32>(remaining) : size;
    std::memcpy(data, m_data + m_position, count);
    m_position += count;
    if (processedSize)
        *processedSize = count;
    return S_OK;
}

Z7_COM7F_IMF(CSInStream::Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition))
{
    switch (seekOrigin) {
    case STREAM_SEEK_SET:
        // The new position is not checked here. Read treats any position at or past m_size as the
        // end.
        m_position = static_cast<uint64_t>(offset);
        break;
    case STREAM_SEEK_CUR:
        m_position += static_cast<uint64_t>(offset);
        break;
    case STREAM_SEEK_END:
        // Adding the offset wraps in unsigned arithmetic. For example, an offset of -4 on size 100
        // gives position 96.
        m_position = m_size + static_cast<uint64_t>(offset);
        break;
    default:
        return STG_E_INVALIDFUNCTION;
    }
    if (newPosition)
        *newPosition = m_position;
    return S_OK;
}

// The 7z handler does not depend on it; the size is reported all the same so
// that no caller ever reads an unset value.
Z7_COM7F_IMF(CSInStream::GetSize(UInt64* size))
{
    if (size)
        *size = m_size;
    return S_OK;
}
