
/*
 * Extracts a 7z archive held in memory through 7-Zip's format registry, either to files below a
 * destination or into MemoryItem records. ExtractToDirectory and ExtractToMemory set the mode and
 * call extract. extract finds the 7z reader, opens a CSInStream over the bytes and runs Extract
 * with a CExtractCallback, which reaches OnItemBegin and OnItemData for each item. m_failure keeps
 * the first write or cancel failure and outranks 7-Zip's own result. m_done and m_total feed
 * ExtractProgress.
 */
#include "extract/c7zextractimpl.h"

#include "extract/cextractcallback.h"
#include "extract/csinstream.h"
#include "system/logsink.h"
#include "system/pathutil.h"
#include "system/textconv.h"

#include <Common/MyCom.h>
#include <Windows/PropVariant.h>
#include <7zip/Archive/IArchive.h>

#include <cstring>

// Entry points of 7-Zip's format registry (ArchiveExports.cpp).
STDAPI GetNumberOfFormats(UINT32* numFormats);
STDAPI GetHandlerProperty2(UInt32 formatIndex, PROPID propID, PROPVARIANT* value);
STDAPI CreateArchiver(const GUID* clsid, const GUID* iid, void** outObject);

namespace {

// Looks the format up by its file-name extension and creates its reader.
IInArchive* createReader(const wchar_t* extension)
{
    UINT32 count = 0;
    if (GetNumberOfFormats(&count) != S_OK)
        return nullptr;
    for (UINT32 i = 0; i < count; ++i) {
        NWindows::NCOM::CPropVariant ext;
        if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kExtension, &ext) != S_OK || ext.vt != VT_BSTR)
            continue;
        // The property lists the extensions separated by spaces.
        const std::wstring list = std::wstring(L" ") + ext.bstrVal + L" ";
        // Padding both sides with spaces matches whole entries only. In the list "7z" the search "
        // 7z " hits, but " z " would not.
        if (list.find(std::wstring(L" ") + extension + L" ") == std::wstring::npos)
            continue;
        NWindows::NCOM::CPropVariant id;
        if (GetHandlerProperty2(i, NArchive::NHandlerPropID::kClassID, &id) != S_OK || id.vt != VT_BSTR
            || ::SysStringByteLen(id.bstrVal) != sizeof(GUID)) {
            continue;
        }
        GUID clsid;
        std::memcpy(&clsid, id.bstrVal, sizeof(GUID));
        IInArchive* archive = nullptr;
        if (CreateArchiver(&clsid, &IID_IInArchive, reinterpret_cast<void**>(&archive)) == S_OK)
            return archive;
    }
    return nullptr;
}

} // namespace

C7zExtractImpl::~C7zExtractImpl()
{
    closeCurrentFile();
}

void C7zExtractImpl::closeCurrentFile()
{
    CloseOutputFile(m_file);
    m_file = kNoOutputFile;
}

HRESULT C7zExtractImpl::ExtractToDirectory(const void* data, uint64_t size, const std::string& destination)
{
    m_destination = destination;
    // A '/' is appended unless a separator already ends the destination, so m_destination +
    // m_itemPath names a path below it.
    if (m_destination.empty() || (m_destination.back() != '\\' && m_destination.back() != '/'))
        m_destination += '/';
    m_inMemory = false;
    return extract(data, size);
}

HRESULT C7zExtractImpl::ExtractToMemory(const void* data, uint64_t size)
{
    m_destination.clear();
    m_inMemory = true;
    m_memoryItems.clear();
    return extract(data, size);
}

HRESULT C7zExtractImpl::CreateRecordedDirectories(const std::string& destination)
{
    std::wstring base = Utf8ToWide(destination);
    if (!base.empty() && base.back() != L'\\' && base.back() != L'/')
        base += L'\\';
    HRESULT result = S_OK;
    for (const MemoryItem& item : m_memoryItems) {
        // Only directory records are created here, and file data stays in memory. A failed folder
        // makes the result E_FAIL while the remaining folders are still tried.
        if (item.is_directory && !CreateDirectoryChain(base + Utf8ToWide(item.path)))
            result = E_FAIL;
    }
    return result;
}

void C7zExtractImpl::Destroy()
{
    // The object must have been created with new and must not be used after this call.
    delete this;
}

HRESULT C7zExtractImpl::extract(const void* data, uint64_t size)
{
    CMyComPtr<IInArchive> archive;
    archive.Attach(createReader(L"7z"));
    if (!archive)
        return E_FAIL;

    CMyComPtr<IInStream> stream(new CSInStream(data, size));
    const UInt64 maxCheckStartPosition = 4194304;  // 4 MiB
    const HRESULT opened = archive->Open(stream, &maxCheckStartPosition, nullptr);
    if (opened != S_OK)
        return opened == S_FALSE ? E_FAIL : opened;

    UInt32 count = 0;
    archive->GetNumberOfItems(&count);
    if (count == 0) {
        archive->Close();
        return E_FAIL;
    }
    std::vector<UInt32> indices(count);
    for (UInt32 i = 0; i < count; ++i)
        indices[i] = i;

    m_failure = S_OK;
    CMyComPtr<IArchiveExtractCallback> callback(new CExtractCallback(this, archive));
    // A failing item stops 7-Zip; what was written so far stays, but an
    // extraction that ended before its last item is not a success.
    const HRESULT extracted = archive->Extract(indices.data(), count, 0, callback);

    // The last item's file is closed here, since OnItemBegin only closes a file when the next item
    // starts.
    closeCurrentFile();
    archive->Close();
    m_total = size;
    if (m_failure != S_OK)
        return m_failure;
    return extracted == S_OK ? S_OK : (extracted == S_FALSE ? E_FAIL : extracted);
}

HRESULT C7zExtractImpl::SetTotal(uint64_t total)
{
    m_total = total;
    return S_OK;
}

HRESULT C7zExtractImpl::OnItemBegin(const wchar_t* path, bool is_directory, uint64_t)
{
    closeCurrentFile();
    if (m_cancel && m_cancel->load()) {
        m_failure = E_ABORT;
        return E_ABORT;
    }
    m_discarding = false;
    const std::wstring item = path ? path : L"";
    m_itemPath = WideToUtf8(item);

    // Joined as it comes, an item could land anywhere; refuse every path
    // that is absolute, names a drive or climbs out of the destination.
    if (!IsSafeItemPath(item)) {
        LogSetupLine(L"Extraction: item \"" + item + L"\" refused for its path");
        m_refused.push_back(item);
        // Returning S_OK lets the extraction go on. m_discarding drops the item's data, which in
        // memory mode would otherwise be appended to the previous record.
        m_discarding = true;
        return S_OK;
    }

    if (m_inMemory) {
        MemoryItem record;
        record.path = m_itemPath;
        record.is_directory = is_directory;
        m_memoryItems.push_back(std::move(record));
        return S_OK;
    }

    const std::wstring full = Utf8ToWide(m_destination + m_itemPath);
    // Only files are kept, and only when a keep rule is set, accepts the item and a file already
    // exists there; the item's data is then dropped.
    if (!is_directory && m_keep && m_keep(item) && OutputFileExists(full)) {
        LogSetupLine(L"Extraction: kept the existing \"" + full + L"\"");
        m_kept.push_back(item);
        m_discarding = true;
        return S_OK;
    }
    if (is_directory) {
        if (!CreateDirectoryChain(full))
            m_failure = E_FAIL;
        return S_OK;
    }
    // Items of one folder come in a row: its chain is made once.
    const size_t cut = full.find_last_of(L"\\/");
    if (cut != std::wstring::npos) {
        std::wstring parent = full.substr(0, cut);
        // For "a\b\c.txt" then "a\b\d.txt", the chain for a\b is made once. m_lastParent changes
        // only on success, so a failed folder is tried again by the next file.
        if (parent != m_lastParent && CreateDirectoryChain(parent))
            m_lastParent = std::move(parent);
    }
    m_file = CreateOutputFile(full);
    if (m_file == kNoOutputFile) {
        LogSetupLine(L"Extraction: could not create \"" + full + L"\"");
        m_failure = E_FAIL;
        return E_FAIL;
    }
    return S_OK;
}

HRESULT C7zExtractImpl::OnItemData(const void* data, uint32_t length)
{
    if (m_cancel && m_cancel->load()) {
        m_failure = E_ABORT;
        return E_ABORT;
    }
    if (m_discarding) {
        // Dropped bytes still count toward m_done, so progress keeps moving over refused and kept
        // items.
        m_done += length;
        return S_OK;
    }
    if (m_inMemory) {
        // Data with no file record to hold it stops the extraction without setting m_failure.
        if (m_memoryItems.empty() || m_memoryItems.back().is_directory)
            return E_FAIL;
        m_memoryItems.back().data.append(static_cast<const char*>(data), length);
        m_done += length;
        return S_OK;
    }
    if (m_file == kNoOutputFile || !WriteOutputFile(m_file, data, length)) {
        if (m_file != kNoOutputFile)
            LogSetupLine(L"Extraction: could not write \"" + Utf8ToWide(m_destination + m_itemPath) + L"\"");
        m_failure = E_FAIL;
        return E_FAIL;
    }
    m_done += length;
    return S_OK;
}

double C7zExtractImpl::ExtractProgress() const
{
    const uint64_t total = m_total.load(std::memory_order_relaxed);
    if (total == 0)
        return 0.0;
    const double fraction =
        static_cast<double>(m_done.load(std::memory_order_relaxed)) / static_cast<double>(total);
    // Values above 1 are clamped: 150 done of a total of 100 gives 1.0.
    return fraction > 1.0 ? 1.0 : fraction;
}
