// Stands in for a DLL that someone left beside a program (a downloads
// folder): copied there under the name of a system DLL, it records being
// loaded by writing "<its own path>.loaded" when it is attached. It offers
// the entry points a program importing DXGI asks for, so that a program that
// would load it does start (and the record shows it).
#include <windows.h>

extern "C" __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory(REFIID, void** factory)
{
    *factory = nullptr;
    return E_NOTIMPL;
}

extern "C" __declspec(dllexport) HRESULT WINAPI CreateDXGIFactory1(REFIID, void** factory)
{
    *factory = nullptr;
    return E_NOTIMPL;
}

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, void*)
{
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t path[MAX_PATH + 8] = {};
        const DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            lstrcatW(path, L".loaded");
            HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE)
                CloseHandle(file);
        }
    }
    return TRUE;
}
