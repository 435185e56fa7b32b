// Extraction of the 7z payload: opens the archive from memory with 7-Zip's
// 7z handler and writes every item below a destination directory (or, in the
// in-memory mode, keeps the items in memory).
//
// Threads: one instance runs one extraction on the installation worker; the
// installer window reads ExtractProgress() from the UI thread while it runs,
// through an ExtractProgressHandle that keeps the object alive for the read.
// done and total are atomics, so such a read needs no lock.
#pragma once

#include "extract/i7zextract.h"
#include "extract/outputfile.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class C7zExtractImpl : public I7zExtract, public I7zExtractCallBack
{
public:
    // One item kept by the in-memory mode.
    struct MemoryItem
    {
        std::string path;  // UTF-8, backslash separators
        bool is_directory = false;
        std::string data;
    };

    C7zExtractImpl() = default;
    virtual ~C7zExtractImpl();
    C7zExtractImpl(const C7zExtractImpl&) = delete;
    C7zExtractImpl& operator=(const C7zExtractImpl&) = delete;

    // I7zExtract
    HRESULT ExtractToDirectory(const void* data, uint64_t size, const std::string& destination) override;
    HRESULT ExtractToMemory(const void* data, uint64_t size) override;
    HRESULT CreateRecordedDirectories(const std::string& destination) override;
    void Destroy() override;

    // I7zExtractCallBack
    HRESULT SetTotal(uint64_t total) override;
    HRESULT OnItemBegin(const wchar_t* path, bool is_directory, uint64_t size) override;
    HRESULT OnItemData(const void* data, uint32_t length) override;

    // done / total, at most 1.0; 0.0 while the total is unknown.
    virtual double ExtractProgress() const;

    // Items for which `keep` returns true (relative paths, backslash
    // separators) are not written when a file already exists at their place:
    // what the user made of them stays. Set before the extraction.
    using KeepRule = bool (*)(std::wstring_view item);
    void KeepExisting(KeepRule keep) { m_keep = keep; }
    // The extraction stops (E_ABORT) at the next item or block of data once
    // `*cancel` is true. Set before the extraction.
    void CancelWhen(const std::atomic<bool>* cancel) { m_cancel = cancel; }

    // Items left as they were found.
    const std::vector<std::wstring>& KeptItems() const { return m_kept; }

    // Items refused because their path would leave the destination.
    const std::vector<std::wstring>& RefusedItems() const { return m_refused; }
    // Items of the in-memory mode.
    const std::vector<MemoryItem>& MemoryItems() const { return m_memoryItems; }

private:
    HRESULT extract(const void* data, uint64_t size);
    void closeCurrentFile();

    std::string m_destination;  // UTF-8, ends with a separator
    std::string m_itemPath;     // UTF-8, relative
    std::wstring m_lastParent;  // folder whose chain was last made for a file
    OutputFile m_file = kNoOutputFile;
    bool m_discarding = false;  // the current item was refused: its data is dropped
    HRESULT m_failure = S_OK;   // first item that could not be written
    std::atomic<uint64_t> m_done{0};
    std::atomic<uint64_t> m_total{0};
    bool m_inMemory = false;
    std::vector<MemoryItem> m_memoryItems;
    std::vector<std::wstring> m_refused;
    KeepRule m_keep = nullptr;
    const std::atomic<bool>* m_cancel = nullptr;
    std::vector<std::wstring> m_kept;
};
