// A seekable 7-Zip input stream over bytes held elsewhere (the locked payload
// resource): nothing is copied. Reference-counted by COM rules, created with
// a count of 0.
#pragma once

#include <Common/MyWindows.h>
#include <7zip/IStream.h>

#include <cstdint>

class CSInStream final : public IInStream, public IStreamGetSize
{
public:
    CSInStream(const void* data, uint64_t size);
    virtual ~CSInStream() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    Z7_COM7F_IMF(Read(void* data, UInt32 size, UInt32* processedSize)) override;
    Z7_COM7F_IMF(Seek(Int64 offset, UInt32 seekOrigin, UInt64* newPosition)) override;
    Z7_COM7F_IMF(GetSize(UInt64* size)) override;

private:
    const unsigned char* m_data;
    uint64_t m_size;
    uint64_t m_position = 0;
    ULONG m_refs = 0;
};
