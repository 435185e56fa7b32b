// The extraction interfaces of the setup program: I7zExtract is what the
// installation calls, I7zExtractCallBack receives the per-item events that
// 7-Zip's extraction produces.
#pragma once

#include <Common/MyWindows.h>

#include <cstdint>
#include <string>

class I7zExtract
{
public:
    // Extracts every item of the 7z archive `data` into `destination` (UTF-8).
    // 0 on success, a 7-Zip or COM error code otherwise.
    virtual HRESULT ExtractToDirectory(const void* data, uint64_t size, const std::string& destination) = 0;
    // Extracts every item into memory; the items are then available to the
    // caller and their directories can be created with CreateRecordedDirectories.
    virtual HRESULT ExtractToMemory(const void* data, uint64_t size) = 0;
    // Creates below `destination` (UTF-8) the directories recorded by ExtractToMemory.
    virtual HRESULT CreateRecordedDirectories(const std::string& destination) = 0;
    // Destroys the object.
    virtual void Destroy() = 0;

protected:
    ~I7zExtract() = default;
};

class I7zExtractCallBack
{
public:
    // The sum of the unpacked sizes about to be written.
    virtual HRESULT SetTotal(uint64_t total) = 0;
    // A new item begins; `path` is relative, with backslash separators.
    virtual HRESULT OnItemBegin(const wchar_t* path, bool is_directory, uint64_t size) = 0;
    // Data of the current item.
    virtual HRESULT OnItemData(const void* data, uint32_t length) = 0;

protected:
    ~I7zExtractCallBack() = default;
};
