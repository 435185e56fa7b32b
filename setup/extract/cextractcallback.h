// 7-Zip's extraction callback: reads the properties of each item, announces
// it to the I7zExtractCallBack and hands out an output stream bound to it.
#pragma once

#include "extract/i7zextract.h"

#include <7zip/Archive/IArchive.h>
#include <7zip/IPassword.h>

#include <cstdint>
#include <string>

class CExtractCallback final : public IArchiveExtractCallback, public ICryptoGetTextPassword
{
public:
    CExtractCallback(I7zExtractCallBack* callback, IInArchive* archive);
    virtual ~CExtractCallback() = default;

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    Z7_COM7F_IMF(SetTotal(UInt64 total)) override;
    Z7_COM7F_IMF(SetCompleted(const UInt64* completeValue)) override;
    Z7_COM7F_IMF(GetStream(UInt32 index, ISequentialOutStream** outStream, Int32 askExtractMode)) override;
    Z7_COM7F_IMF(PrepareOperation(Int32 askExtractMode)) override;
    Z7_COM7F_IMF(SetOperationResult(Int32 opRes)) override;
    Z7_COM7F_IMF(CryptoGetTextPassword(BSTR* password)) override;

private:
    I7zExtractCallBack* m_callback;
    IInArchive* m_archive;
    // Properties of the current item.
    std::wstring m_path;
    bool m_isDirectory = false;
    uint64_t m_size = 0;
    ULONG m_refs = 0;
};
