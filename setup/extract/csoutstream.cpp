/*
 * Hands each block that 7-Zip writes for an item straight to the callback's OnItemData, without
 * buffering. The stream keeps only the callback pointer, so the callback must outlive every stream
 * it was given to.
 */
#include "extract/csoutstream.h"

CSOutStream::CSOutStream(I7zExtractCallBack* callback) : m_callback(callback) {}

STDMETHODIMP CSOutStream::QueryInterface(REFIID iid, void** object)
{
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_ISequentialOutStream)
        return E_NOINTERFACE;
    *object = static_cast<ISequentialOutStream*>(this);
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CSOutStream::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CSOutStream::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

Z7_COM7F_IMF(CSOutStream::Write(const void* data, UInt32 size, UInt32* processedSize))
{
    const HRESULT result = m_callback->OnItemData(data, size);
    if (processedSize)
        *processedSize = result == S_OK ? size : 0;
    return result;
}
