/*
 * Checks the machine in a fixed order: physical memory, the processor name from the registry, then
 * the graphics adapters seen through DXGI. Each finding goes to debugger output. The raw values go
 * to the platform-free rules declared in hardwarerules.h. RegKey owns an HKEY and closes it when
 * destroyed. The driver lookup walks the numbered subkeys of a device class key. A memory failure,
 * or a processor key that cannot be opened, ends the check at once. Otherwise the graphics check
 * still runs, so its findings are logged.
 */
#include "hardware/hardwarecheck.h"

#include "hardware/hardwarerules.h"
#include "system/dllsearch.h"
#include "system/textconv.h"
#include "system/winhandle.h"

#include <windows.h>
#include <dxgi.h>

#include <cstdio>
#include <cwctype>
#include <string>

namespace {

void print(const std::wstring& text)
{
    OutputDebugStringW(text.c_str());
}

std::wstring format(const wchar_t* pattern, double value)
{
    wchar_t buffer[256];
    std::swprintf(buffer, 256, pattern, value);
    return buffer;
}

class RegKey
{
public:
    RegKey() = default;
    ~RegKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    LSTATUS open(HKEY root, const wchar_t* path, REGSAM access)
    {
        return RegOpenKeyExW(root, path, 0, access, &m_key);
    }
    HKEY get() const { return m_key; }
    // A string value, or false when it cannot be read.
    bool readString(const wchar_t* name, std::wstring& out, DWORD maxBytes) const
    {
        // The buffer is one character longer than maxBytes allows, so a value filling maxBytes
        // still ends inside the buffer. For example, 520 bytes gives 261 characters. A value
        // larger than maxBytes makes the query fail, and the method returns false.
        std::wstring buffer(maxBytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = maxBytes;
        DWORD type = 0;
        if (RegQueryValueExW(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&buffer[0]), &size) !=
                ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        // size comes back in bytes, including any terminator. For example, "abc" returns 8 bytes,
        // which become 4 characters and then 3 once the trailing null is removed.
        buffer.resize(size / sizeof(wchar_t));
        while (!buffer.empty() && buffer.back() == L'\0')
            buffer.pop_back();
        out = buffer;
        return true;
    }

private:
    HKEY m_key = nullptr;
};

bool memoryAccepted()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) {
        print(L"[\u5185\u5b58\u68c0\u6d4b] \u9519\u8bef\uff1a\u65e0\u6cd5\u83b7\u53d6\u5185\u5b58\u4fe1\u606f\n");
        return false;
    }
    print(format(L"[\u5185\u5b58\u68c0\u6d4b] \u603b\u5185\u5b58: %.2f GB\n",
                 static_cast<double>(status.ullTotalPhys) / 1e9));
    // The threshold belongs to MemorySufficient, and the total is logged whether or not it passes.
    if (!MemorySufficient(status.ullTotalPhys)) {
        print(L"[\u5185\u5b58\u68c0\u6d4b] \u9519\u8bef\uff1a\u5185\u5b58\u4e0d\u8db3\uff08\u81f3\u5c11\u9700\u8981"
              L"16GB\uff09\n");
        return false;
    }
    return true;
}

// -1: the key could not be opened (the check fails at once).
int processorAccepted()
{
    RegKey key;
    // Only the first processor's key is read.
    if (key.open(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", KEY_READ) !=
        ERROR_SUCCESS) {
        print(L"[CPU\u68c0\u6d4b] \u9519\u8bef\uff1a\u65e0\u6cd5\u6253\u5f00\u6ce8\u518c\u8868\u952e\n");
        return -1;
    }
    std::wstring name;
    // 520 bytes allows up to 260 UTF-16 characters.
    if (!key.readString(L"ProcessorNameString", name, 520)) {
        print(L"[CPU\u68c0\u6d4b] \u9519\u8bef\uff1a\u65e0\u6cd5\u83b7\u53d6\u5904\u7406\u5668\u540d\u79f0\n");
        return 0;
    }
    print(L"[CPU\u68c0\u6d4b] CPU\u578b\u53f7: " + name + L"\n");
    // The rules work on UTF-8 text.
    return ProcessorAccepted(WideToUtf8(name)) ? 1 : 0;
}

bool digitsOnly(const wchar_t* text)
{
    // An empty name is rejected as well as any non-digit name, which keeps named subkeys out of
    // the driver search.
    if (!*text)
        return false;
    for (; *text; ++text) {
        if (*text < L'0' || *text > L'9')
            return false;
    }
    return true;
}

// Looks up the first Intel display driver and tells whether it is new enough.
bool intelDriverNewEnough()
{
    RegKey classKey;
    const LSTATUS status = classKey.open(
        HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E968-E325-11CE-BFC1-08002BE10318}",
        KEY_READ | KEY_WOW64_64KEY);
    if (status != ERROR_SUCCESS) {
        print(L"[\u9519\u8bef] \u65e0\u6cd5\u6253\u5f00\u6ce8\u518c\u8868\uff08\u9519\u8bef\u7801: " +
              std::to_wstring(status) + L")\n");
        return false;
    }
    // The loop ends only at ERROR_NO_MORE_ITEMS. Any other enumeration error skips that index.
    for (DWORD index = 0;; ++index) {
        wchar_t subkey[257] = {};
        // The length is in characters, and the array keeps one extra slot for the terminator.
        DWORD length = 256;
        const LSTATUS e = RegEnumKeyExW(classKey.get(), index, subkey, &length, nullptr, nullptr, nullptr, nullptr);
        if (e == ERROR_NO_MORE_ITEMS)
            break;
        if (e != ERROR_SUCCESS || !digitsOnly(subkey))
            continue;
        RegKey driver;
        if (driver.open(classKey.get(), subkey, KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS)
            continue;
        std::wstring provider;
        std::wstring version;
        // A subkey is skipped when its provider lacks the vendor text or it has no DriverVersion.
        if (!driver.readString(L"ProviderName", provider, 512) || provider.find(L"Intel") == std::wstring::npos ||
            !driver.readString(L"DriverVersion", version, 512))
            continue;
        print(L"[\u7248\u672c\u68c0\u6d4b] Intel\u9a71\u52a8: " + version + L"\n");
        uint64_t packed = 0;
        // The search stops at the first matching driver. A version that does not parse counts as
        // too old.
        return ParseDriverVersion(WideToUtf8(version), &packed) && IntelDriverNewEnough(packed);
    }
    print(L"[\u8b66\u544a] \u672a\u627e\u5230Intel\u9a71\u52a8\u7248\u672c\n");
    return false;
}

// DXGI is loaded only for the check, and only from the system folder: the
// setup program is usually started from a downloads folder, where anyone may
// have left a "dxgi.dll" (it is not one of the DLLs Windows always takes
// from the system folder). It stays loaded for the rest of the process.
HRESULT createDxgiFactory(IDXGIFactory1** factory)
{
    *factory = nullptr;
    HMODULE dxgi = LoadSystemLibrary(L"dxgi.dll");
    if (!dxgi)
        return HRESULT_FROM_WIN32(GetLastError());
    using CreateFactory = HRESULT(WINAPI*)(REFIID, void**);
    const auto create =
        reinterpret_cast<CreateFactory>(reinterpret_cast<void*>(GetProcAddress(dxgi, "CreateDXGIFactory1")));
    if (!create)
        return E_NOINTERFACE;
    return create(__uuidof(IDXGIFactory1), reinterpret_cast<void**>(factory));
}

bool graphicsAccepted()
{
    ComPtr<IDXGIFactory1> factory;
    // If DXGI cannot be loaded or its factory created, the graphics check fails.
    if (FAILED(createDxgiFactory(factory.put()))) {
        print(L"[\u9519\u8bef] \u65e0\u6cd5\u521d\u59cb\u5316DXGI\n");
        return false;
    }
    bool nonIntel = false;
    bool intel = false;
    bool driverOk = false;
    for (UINT index = 0;; ++index) {
        ComPtr<IDXGIAdapter> adapter;
        // Enumeration stops at DXGI_ERROR_NOT_FOUND, or on any call that leaves no adapter.
        if (factory->EnumAdapters(index, adapter.put()) == DXGI_ERROR_NOT_FOUND)
            break;
        if (!adapter)
            break;
        DXGI_ADAPTER_DESC desc{};
        if (FAILED(adapter->GetDesc(&desc)))
            continue;
        const std::wstring description = desc.Description;
        print(L"[GPU\u68c0\u6d4b] \u627e\u5230\u663e\u5361: " + description + L"\n");
        // An adapter counted as virtual sets neither flag.
        if (IsVirtualAdapter(description)) {
            print(L"[\u8fc7\u6ee4] \u5ffd\u7565\u65e0\u6548\u6216\u865a\u62df\u663e\u5361\n");
            continue;
        }
        if (description.find(L"Intel") == std::wstring::npos) {
            nonIntel = true;
            print(L"\u8fd9\u662f\u53ea\u6709\u72ec\u7acb\u663e\u5361\u7684\u60c5\u51b5\n");
        } else {
            intel = true;
            // The registry lookup does not depend on which adapter matched. It runs once per
            // matching adapter, and the last result is the one kept.
            driverOk = intelDriverNewEnough();
        }
    }
    // For example, one adapter from another vendor plus one matching adapter with an old driver
    // gives false.
    return GraphicsAccepted(nonIntel, intel, driverOk);
}

} // namespace

bool CheckHardware()
{
    if (!memoryAccepted())
        return false;
    const int processor = processorAccepted();
    // -1 ends the check without looking at graphics. A result of 0 still runs the graphics check
    // but cannot pass.
    if (processor < 0)
        return false;
    const bool graphics = graphicsAccepted();
    const bool passed = processor == 1 && graphics;
    print(passed ? L"[\u6700\u7ec8\u7ed3\u679c] \u901a\u8fc7\u68c0\u6d4b\n"
                 : L"[\u6700\u7ec8\u7ed3\u679c] \u672a\u901a\u8fc7\u68c0\u6d4b\n");
    return passed;
}
