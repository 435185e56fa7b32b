// The 7-Zip output stream handed out for one archive item: every Write goes
// to the extraction's I7zExtractCallBack. Reference-counted, one per item.
#pragma once

#include "extract/i7zextract.h"

#include <7zip/IStream.h>

class CSOutStream final : public ISequentialOutStream
{
public:
    explicit CSOutStream(I7zExtractCallBack* callback);
    virtual ~CSOutStream() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    Z7_COM7F_IMF(Write(const void* data, UInt32 size, UInt32* processedSize)) override;

private:
    I7zExtractCallBack* m_callback;
    ULONG m_refs = 0;
};
