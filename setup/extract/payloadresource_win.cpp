/*
 * Finds the named resource of type "SETUP" in the setup module, locks its bytes, and extracts them
 * in place with a C7zExtractImpl. For exactly the span of the extraction, the extractor is
 * published to the progress handle. Clearing the handle comes before Destroy.
 */
#include "extract/payloadresource.h"

#include "description/setupresource.h"
#include "system/textconv.h"

#include <windows.h>

bool LoadSetupResource(const wchar_t* name, const std::wstring& destination, ExtractProgressHandle* progress,
                       C7zExtractImpl::KeepRule keep, const std::atomic<bool>* cancel)
{
    HMODULE module = SetupModule();
    HRSRC info = FindResourceW(module, name, L"SETUP");
    if (!info)
        return false;
    // An empty resource is reported as failure before anything is loaded.
    const DWORD size = SizeofResource(module, info);
    if (size == 0)
        return false;
    HGLOBAL loaded = LoadResource(module, info);
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes)
        return false;

    // The archive is read in place from the locked resource, never copied.
    auto* extractor = new C7zExtractImpl;
    extractor->KeepExisting(keep);
    extractor->CancelWhen(cancel);
    if (progress)
        progress->Publish(extractor);
    const HRESULT result = extractor->ExtractToDirectory(bytes, size, WideToUtf8(destination));
    if (progress)
        progress->Clear();
    extractor->Destroy();
    FreeResource(loaded);
    // Only S_OK counts as success, so any other code, even a non-failure one, gives false.
    return result == S_OK;
}
