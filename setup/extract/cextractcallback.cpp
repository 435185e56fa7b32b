/*
 * Connects 7-Zip's extraction to an I7zExtractCallBack. For each item, 7-Zip asks GetStream for an
 * output stream. GetStream reads the item's path, directory flag and size from the archive,
 * announces the item to the callback, and returns a new CSOutStream that passes the item's data to
 * the same callback. SetTotal is passed through and SetCompleted is ignored. SetOperationResult
 * only logs items that did not come out as kOK, naming the item by the path GetStream stored.
 */
#include "extract/cextractcallback.h"

#include "extract/csoutstream.h"
#include "system/logsink.h"

#include <Windows/PropVariant.h>
#include <7zip/PropID.h>

CExtractCallback::CExtractCallback(I7zExtractCallBack* callback, IInArchive* archive)
    : m_callback(callback), m_archive(archive)
{
}

STDMETHODIMP CExtractCallback::QueryInterface(REFIID iid, void** object)
{
    *object = nullptr;
    // IArchiveExtractCallback derives from IProgress, so one pointer answers IUnknown, IProgress
    // and the callback interface itself.
    if (iid == IID_IUnknown || iid == IID_IProgress || iid == IID_IArchiveExtractCallback)
        *object = static_cast<IArchiveExtractCallback*>(this);
    else if (iid == IID_ICryptoGetTextPassword)
        *object = static_cast<ICryptoGetTextPassword*>(this);
    else
        return E_NOINTERFACE;
    // Each successful query adds a reference that the caller must release.
    AddRef();
    return S_OK;
}

STDMETHODIMP_(ULONG) CExtractCallback::AddRef()
{
    return ++m_refs;
}

STDMETHODIMP_(ULONG) CExtractCallback::Release()
{
    const ULONG refs = --m_refs;
    if (refs == 0)
        delete this;
    return refs;
}

Z7_COM7F_IMF(CExtractCallback::SetTotal(UInt64 total))
{
    return m_callback->SetTotal(total);
}

Z7_COM7F_IMF(CExtractCallback::SetCompleted(const UInt64*))
{
    return S_OK;
}

Z7_COM7F_IMF(CExtractCallback::GetStream(UInt32 index, ISequentialOutStream** outStream, Int32))
{
    *outStream = nullptr;
    NWindows::NCOM::CPropVariant path;
    NWindows::NCOM::CPropVariant isDir;
    NWindows::NCOM::CPropVariant size;
    m_archive->GetProperty(index, kpidPath, &path);
    m_archive->GetProperty(index, kpidIsDir, &isDir);
    m_archive->GetProperty(index, kpidSize, &size);
    // A missing or non-boolean property counts as a file.
    m_isDirectory = isDir.vt == VT_BOOL && isDir.boolVal != VARIANT_FALSE;
    // Any size not reported as VT_UI8 is passed on as 0.
    m_size = size.vt == VT_UI8 ? size.uhVal.QuadPart : 0;
    // When the archive gives no string path, OnItemBegin is not called for this item.
    if (path.vt == VT_BSTR) {
        m_path = path.bstrVal ? path.bstrVal : L"";
        m_callback->OnItemBegin(m_path.c_str(), m_isDirectory, m_size);
    }
    // The stream starts with a count of 0. The AddRef gives it the single reference handed to
    // 7-Zip, and 7-Zip's Release of it deletes the stream.
    ISequentialOutStream* stream = new CSOutStream(m_callback);
    stream->AddRef();
    *outStream = stream;
    return S_OK;
}

Z7_COM7F_IMF(CExtractCallback::PrepareOperation(Int32))
{
    return S_OK;
}

// A damaged or unsupported item is still written as decoded; the log keeps a
// note of it for whoever looks into a broken installation later.
Z7_COM7F_IMF(CExtractCallback::SetOperationResult(Int32 result))
{
    if (result == NArchive::NExtract::NOperationResult::kOK)
        return S_OK;
    static const wchar_t* const kNames[] = {L"ok", L"unsupported method", L"data error", L"CRC error",
                                            L"unavailable data", L"unexpected end", L"data after end",
                                            L"not an archive", L"headers error", L"wrong password"};
    // For example, result 2 logs "data error", while 12 falls outside the table and logs "error
    // 12".
    const std::wstring reason = result >= 0 && result < 10 ? kNames[result] : L"error " + std::to_wstring(result);
    LogSetupLine(L"Extraction: item \"" + m_path + L"\" is damaged (" + reason + L")");
    return S_OK;
}

// The payload is not encrypted; the answer is never used.
Z7_COM7F_IMF(CExtractCallback::CryptoGetTextPassword(BSTR* password))
{
    *password = ::SysAllocString(L"-");
    // SysAllocString returns null only when allocation fails, which is reported as E_OUTOFMEMORY.
    return *password ? S_OK : E_OUTOFMEMORY;
}
