/*
 * Finds the program's own module, reads its "SETUP" resources and hands the "SETUP_CONFIG" bytes
 * to ParseSetupDescription. readOnce is the shared path of both job overloads: it parses into the
 * process-wide SetupConfig and marks the job read only on success. The ReadSetupDescription
 * variants end the process when that fails.
 */
#include "description/setupresource.h"

#include "description/setupdescription.h"
#include "system/textconv.h"

#include <cstdio>

// Linker-provided symbol at the base of the image this code is linked into; it serves as the
// module handle when the lookup below fails.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace {

constexpr const wchar_t* kResourceType = L"SETUP";

// GetModuleHandleExW is looked up at run time. Asking for the module that holds this function's
// address gives the image the code lives in, and the unchanged reference count leaves nothing to
// release.
HMODULE findOwnModule()
{
    using GetModuleHandleExFn = BOOL(WINAPI*)(DWORD, LPCWSTR, HMODULE*);
    HMODULE kernel = GetModuleHandleW(L"Kernel32.dll");
    auto fn = kernel ? reinterpret_cast<GetModuleHandleExFn>(
                           reinterpret_cast<void*>(GetProcAddress(kernel, "GetModuleHandleExW")))
                     : nullptr;
    if (fn) {
        HMODULE module = nullptr;
        if (fn(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
               reinterpret_cast<LPCWSTR>(&findOwnModule), &module)) {
            return module;
        }
    }
    return reinterpret_cast<HMODULE>(&__ImageBase);
}

template <typename Task>
bool readOnce(Task& task, std::string* error)
{
    if (task.read)
        return true;
    std::string text;
    LoadSetupResource(L"SETUP_CONFIG", text);  // absent: empty text, which the parser refuses
    if (!ParseSetupDescription(text, SetupConfig::instance(), task, error))
        return false;
    // Only a successful parse marks the job, so a failed read is tried again on the next call.
    task.read = true;
    return true;
}

[[noreturn]] void endOnMalformed(const std::string& reason)
{
    const std::wstring line = L"malformed setup description: " + Utf8ToWide(reason) + L"\n";
    OutputDebugStringW(line.c_str());
    std::fprintf(stderr, "malformed setup description: %s\n", reason.c_str());
    // Flushed so the line reaches standard error before ExitProcess ends the process.
    std::fflush(stderr);
    ExitProcess(3);
}

} // namespace

HMODULE SetupModule()
{
    // Initialised on the first call; later calls return the cached handle.
    static const HMODULE module = findOwnModule();
    return module;
}

bool LoadSetupResource(const wchar_t* name, std::string& text)
{
    HMODULE module = SetupModule();
    HRSRC info = FindResourceW(module, name, kResourceType);
    if (!info)
        return false;
    const DWORD size = SizeofResource(module, info);
    if (size == 0)
        return false;
    HGLOBAL loaded = LoadResource(module, info);
    if (!loaded)
        return false;
    const void* bytes = LockResource(loaded);
    if (!bytes)
        return false;
    // The resource bytes carry no terminator, so `size` bounds the copy out of the module's
    // resource data.
    text.assign(static_cast<const char*>(bytes), size);
    return true;
}

bool TryReadSetupDescription(InstallLists& task, std::string* error)
{
    return readOnce(task, error);
}

bool TryReadSetupDescription(UninstallLists& task, std::string* error)
{
    return readOnce(task, error);
}

void ReadSetupDescription(InstallLists& task)
{
    std::string error;
    if (!readOnce(task, &error))
        endOnMalformed(error);
}

void ReadSetupDescription(UninstallLists& task)
{
    std::string error;
    if (!readOnce(task, &error))
        endOnMalformed(error);
}
