/*
 * Shared helpers for the setup tests. They make temporary folders that delete themselves, read,
 * write, list and checksum files, poll for conditions and run commands with their output captured.
 * Others parse item listings, make folder links both on Windows and under Wine, and inspect
 * program images for imported DLLs and manifests. CapturedSetupLog routes setup log lines into one
 * process-wide list that its methods read, so only one capture should be live at a time.
 * NativeDllsFirst keeps Wine DLL overrides for a program only while the object lives.
 */
#include "testutil.h"

#include "system/logsink.h"
#include "system/textconv.h"

#include <atomic>
#include <cctype>
#include <sstream>

namespace testutil {

// Prefixes the drive and turns slashes into backslashes. For example, "/tmp/a b" becomes "Z:\tmp\a
// b".
std::wstring HostPath(const std::string& unixPath)
{
    std::wstring out = L"Z:" + Utf8ToWide(unixPath);
    for (wchar_t& c : out) {
        if (c == L'/')
            c = L'\\';
    }
    return out;
}

std::wstring ExeDir()
{
    wchar_t buffer[MAX_PATH];
    // n is the length without the terminating zero. The folder is everything before the last
    // backslash.
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    std::wstring path(buffer, n);
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring HelperPath()
{
    return ExeDir() + L"\\setup_helper.exe";
}

// The name joins the process id, the tick count and a counter shared by every TempDir in the
// process. Creation is retried with a new counter value until CreateDirectoryW succeeds, so two
// folders never share a path.
TempDir::TempDir()
{
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring base(temp);
    // GetTempPathW ends with a backslash; it is dropped so the join below does not double it.
    if (!base.empty() && base.back() == L'\\')
        base.pop_back();
    for (;;) {
        m_path = base + L"\\mirovia-test-" + std::to_wstring(GetCurrentProcessId()) + L"-"
               + std::to_wstring(GetTickCount()) + L"-" + std::to_wstring(++counter);
        if (CreateDirectoryW(m_path.c_str(), nullptr))
            break;
    }
}

TempDir::~TempDir()
{
    RemoveTree(m_path);
}

// Removes contents depth first, then the folder itself. Failures are ignored, so anything still in
// use is simply left behind.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const std::wstring child = path + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                // Clearing the attributes lets read-only files be deleted too.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

bool FileExists(const std::wstring& path)
{
    // A missing path and a directory both give false here; DirExists is the mirror test.
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool DirExists(const std::wstring& path)
{
    const DWORD a = GetFileAttributesW(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ReadFileBytes(const std::wstring& path)
{
    // Sharing read, write and delete lets a file that another process holds open still be read. An
    // unreadable file and an empty one both give an empty string.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::string bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes)
{
    // Opens the file without sharing and truncates it. The result is true only when every byte was
    // written.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr)
                 && written == bytes.size();
    CloseHandle(file);
    return ok;
}

uint32_t Crc32(const std::string& bytes)
{
    // The 256-entry table is filled on the first call and reused afterwards.
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    // The register starts with all bits set and is inverted again at the end.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char b : bytes)
        crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

namespace {

// Appends paths relative to the first root. Each folder entry ends with a backslash and comes
// before its own contents, in the order FindNextFileW yields them.
void listInto(const std::wstring& root, const std::wstring& prefix, std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((root + L"\\*").c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..")
            continue;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            out.push_back(prefix + name + L"\\");
            listInto(root + L"\\" + name, prefix + name + L"\\", out);
        } else {
            out.push_back(prefix + name);
        }
    } while (FindNextFileW(find, &data));
    FindClose(find);
}

} // namespace

// A tree with a\b.txt and c.txt lists as "a\", "a\b.txt" and "c.txt", or in another order that the
// file system gives.
std::vector<std::wstring> ListTree(const std::wstring& root)
{
    std::vector<std::wstring> out;
    listInto(root, L"", out);
    return out;
}

bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs)
{
    // The condition is tested at least once, even with a zero timeout, then every 50 ms until the
    // deadline passes.
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
        if (condition())
            return true;
        if (GetTickCount64() >= end)
            return false;
        Sleep(50);
    }
}

// Starts commandLine with stdout and stderr joined into one pipe and appends the output to output
// without CR characters. It returns the exit code, or -1 when the pipe or process cannot be made
// or the process has not ended by timeoutMs.
long RunCaptured(const std::wstring& commandLine, std::string& output, DWORD timeoutMs)
{
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0))
        return -1;
    // Only the write end is inherited; the read end stays private to this process.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    PROCESS_INFORMATION pi{};
    std::wstring command = commandLine;
    const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &si, &pi);
    // The parent's copy of the write end is closed, so ReadFile ends once the child and anything
    // that inherited its handles have closed theirs.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return -1;
    }
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) {
            if (buffer[i] != '\r')  // console text mode writes CR LF
                output.push_back(buffer[i]);
        }
    }
    CloseHandle(readEnd);
    long code = -1;
    // The timeout starts only after the output is exhausted, because the pipe is read to its end
    // first.
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD exitCode = 0;
        GetExitCodeProcess(pi.hProcess, &exitCode);
        code = static_cast<long>(exitCode);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return code;
}

// Lines up to and including the first one that starts with ten dashes are skipped. After it, each
// "Path" line starts a new item and a blank line ends the current one. For example, "Path =
// a/b.txt" gives a\b.txt. An "Attributes" value starting with D marks a folder, and "CRC" is read
// as hexadecimal.
std::vector<ListedItem> ReadSltListing(const std::wstring& file)
{
    std::istringstream in(ReadFileBytes(file));
    std::vector<ListedItem> items;
    std::string line;
    bool inItems = false;
    ListedItem current;
    bool haveCurrent = false;
    // Pushes the current item only if a Path started it, then resets it. Blank lines between items
    // therefore add nothing.
    auto flush = [&] {
        if (haveCurrent)
            items.push_back(current);
        current = ListedItem();
        haveCurrent = false;
    };
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!inItems) {
            inItems = line.rfind("----------", 0) == 0;
            continue;
        }
        if (line.empty()) {
            flush();
            continue;
        }
        const size_t eq = line.find(" = ");
        const std::string key = eq == std::string::npos ? line : line.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 3);
        if (key == "Path") {
            flush();
            haveCurrent = true;
            current.path = Utf8ToWide(value);
            for (wchar_t& c : current.path) {
                if (c == L'/')
                    c = L'\\';
            }
        } else if (key == "Size" && !value.empty()) {
            current.size = std::stoull(value);
        } else if (key == "Attributes") {
            current.directory = !value.empty() && value[0] == 'D';
        } else if (key == "CRC" && !value.empty()) {
            current.crc = static_cast<uint32_t>(std::stoul(value, nullptr, 16));
            current.hasCrc = true;
        }
    }
    flush();
    return items;
}

namespace {

// The only store of captured lines; CapturedSetupLog fills it through captureLogLine and reads it.
std::vector<std::wstring> s_logLines;

void captureLogLine(const std::wstring& line)
{
    s_logLines.push_back(line);
}

} // namespace

// Under Wine the exported wine_get_unix_file_name is present, and the link is made on the host
// with ln -s between the Unix paths. Elsewhere CreateSymbolicLinkW makes a directory link. Both
// ways, the result is true only once the link appears with the reparse-point attribute within
// WaitFor's time.
bool MakeFolderLink(const std::wstring& link, const std::wstring& target)
{
    using UnixName = char* (*)(const wchar_t*);
    auto unixName = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unixName) {
        CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    } else {
        // The link does not exist yet: name its folder, then append its name.
        const size_t cut = link.rfind(L'\\');
        char* folder = unixName(link.substr(0, cut).c_str());
        char* to = unixName(target.c_str());
        if (!folder || !to)
            return false;
        const std::string linkPath = std::string(folder) + "/" + WideToUtf8(link.substr(cut + 1));
        const std::string targetPath = to;
        // The Unix names are freed with HeapFree on the process heap.
        HeapFree(GetProcessHeap(), 0, folder);
        HeapFree(GetProcessHeap(), 0, to);
        // Wine starts a host program like a Windows one.
        std::wstring command = L"Z:\\bin\\ln -s \"" + Utf8ToWide(targetPath) + L"\" \"" + Utf8ToWide(linkPath) + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
            return false;
        // A busy machine can take a while to start a host program.
        WaitForSingleObject(pi.hProcess, 120000);
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
    return WaitFor([&] {
        const DWORD attributes = GetFileAttributesW(link.c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
    });
}

// Clears earlier lines and hooks the sink, so lines() and contains() see only what was logged
// during this object's life.
CapturedSetupLog::CapturedSetupLog()
{
    s_logLines.clear();
    SetSetupLogSink(captureLogLine);
}

CapturedSetupLog::~CapturedSetupLog()
{
    // The sink is unhooked first so no line arrives while the list is cleared.
    SetSetupLogSink(nullptr);
    s_logLines.clear();
}

std::vector<std::wstring> CapturedSetupLog::lines() const
{
    return s_logLines;
}

// Matches text anywhere inside a line, not just whole lines.
bool CapturedSetupLog::contains(const std::wstring& text) const
{
    for (const std::wstring& line : s_logLines) {
        if (line.find(text) != std::wstring::npos)
            return true;
    }
    return false;
}

// Places a fake python.exe and a placeholder download_console.pyc where the install folder's
// resources are looked for. Folder creation errors are ignored because the folders may already
// exist; the result is true only when both files are in place.
bool StageDownloadProgram(const std::wstring& installDir)
{
    const std::wstring env = installDir + L"\\resources\\env-ai";
    const std::wstring service = installDir + L"\\resources\\service";
    CreateDirectoryW((installDir + L"\\resources").c_str(), nullptr);
    CreateDirectoryW(env.c_str(), nullptr);
    CreateDirectoryW(service.c_str(), nullptr);
    return CopyFileW((ExeDir() + L"\\installer_fakepython.exe").c_str(), (env + L"\\python.exe").c_str(), FALSE) &&
           WriteFileBytes(service + L"\\download_console.pyc", "pyc");
}

namespace {

// Where the bytes at relative virtual address `rva` lie in the file, or 0.
size_t fileOffset(const std::string& image, const IMAGE_SECTION_HEADER* sections, WORD count, DWORD rva)
{
    for (WORD i = 0; i < count; ++i) {
        const IMAGE_SECTION_HEADER& s = sections[i];
        // When VirtualSize is zero, the raw size bounds the section instead.
        const DWORD size = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
        if (rva >= s.VirtualAddress && rva < s.VirtualAddress + size) {
            const size_t offset = s.PointerToRawData + (rva - s.VirtualAddress);
            // Offset 0 doubles as not found, because a section never starts at the file's first
            // byte, where the DOS header lies.
            return offset < image.size() ? offset : 0;
        }
    }
    return 0;
}

// Reads a zero-terminated name, lowercased, stopping at the end of the image if no zero comes.
std::string nameAt(const std::string& image, size_t offset)
{
    std::string name;
    while (offset < image.size() && image[offset] != '\0')
        name.push_back(static_cast<char>(tolower(static_cast<unsigned char>(image[offset++]))));
    return name;
}

} // namespace

// Returns the lowercased DLL names from the import table and then from the delay-load table,
// duplicates included. It returns an empty list for a file too small or without the DOS and NT
// signatures.
std::vector<std::string> ImportedDlls(const std::wstring& program)
{
    std::vector<std::string> names;
    const std::string image = ReadFileBytes(program);
    if (image.size() < sizeof(IMAGE_DOS_HEADER))
        return names;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.data());
    // The bound uses the larger 64-bit header, so either header layout fits inside the image.
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0
        || static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > image.size())
        return names;
    // The 32-bit layout is read first; Signature, FileHeader and Magic sit at the same place in
    // both layouts.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image.data() + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE)
        return names;
    const IMAGE_DATA_DIRECTORY* directories;
    if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        directories = reinterpret_cast<const IMAGE_NT_HEADERS64*>(nt)->OptionalHeader.DataDirectory;
    else
        directories = nt->OptionalHeader.DataDirectory;
    // The section table follows the optional header at the size the file header records, whatever
    // its layout.
    const auto* sections = reinterpret_cast<const IMAGE_SECTION_HEADER*>(
        reinterpret_cast<const char*>(&nt->OptionalHeader) + nt->FileHeader.SizeOfOptionalHeader);
    const WORD count = nt->FileHeader.NumberOfSections;

    if (const DWORD rva = directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress) {
        for (size_t at = fileOffset(image, sections, count, rva);
             at && at + sizeof(IMAGE_IMPORT_DESCRIPTOR) <= image.size(); at += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.data() + at);
            // A descriptor with no name ends the table.
            if (entry->Name == 0)
                break;
            names.push_back(nameAt(image, fileOffset(image, sections, count, entry->Name)));
        }
    }
    if (const DWORD rva = directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].VirtualAddress) {
        for (size_t at = fileOffset(image, sections, count, rva);
             at && at + sizeof(IMAGE_DELAYLOAD_DESCRIPTOR) <= image.size(); at += sizeof(IMAGE_DELAYLOAD_DESCRIPTOR)) {
            const auto* entry = reinterpret_cast<const IMAGE_DELAYLOAD_DESCRIPTOR*>(image.data() + at);
            if (entry->DllNameRVA == 0)
                break;
            names.push_back(nameAt(image, fileOffset(image, sections, count, entry->DllNameRVA)));
        }
    }
    return names;
}

bool IsKnownSystemDll(const std::string& lowerName)
{
    // HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of
    // Windows 10 and 11, and ntdll.dll, which is always mapped.
    static const char* const kKnown[] = {
        "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll", "gdi32.dll",
        "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll",
        "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
        "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll",
    };
    for (const char* known : kKnown) {
        if (lowerName == known)
            return true;
    }
    return false;
}

std::string ProgramManifest(const std::wstring& program)
{
    // Loads the file as data, so none of its code runs and its imports are not resolved.
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module)
        return std::string();
    std::string text;
    // Returns the bytes of the resource with type 24 and id 1 as they are, or an empty string when
    // the file or resource is absent.
    if (HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))) {
        HGLOBAL loaded = LoadResource(module, info);
        const char* bytes = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
        if (bytes)
            text.assign(bytes, SizeofResource(module, info));
    }
    FreeLibrary(module);
    return text;
}

// Under the per-program AppDefaults key, sets each named DLL to "native,builtin" in DllOverrides.
// The key's name carries the program as given.
NativeDllsFirst::NativeDllsFirst(const std::wstring& program, const std::vector<std::wstring>& dlls)
    : m_key(L"Software\\Wine\\AppDefaults\\" + program)
{
    const std::wstring overrides = m_key + L"\\DllOverrides";
    for (const std::wstring& dll : dlls) {
        const wchar_t order[] = L"native,builtin";
        // sizeof(order) counts the terminating zero, which REG_SZ data includes.
        RegSetKeyValueW(HKEY_CURRENT_USER, overrides.c_str(), dll.c_str(), REG_SZ, order, sizeof(order));
    }
}

// Removes the per-program key together with every override it held.
NativeDllsFirst::~NativeDllsFirst()
{
    RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, m_key.c_str());
}

} // namespace testutil
