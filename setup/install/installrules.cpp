#include "install/installrules.h"

#include <cwctype>
#include <limits>

std::wstring JoinPath(std::wstring_view base, std::wstring_view more)
{
    while (!more.empty() && (more.front() == L'\\' || more.front() == L'/'))
        more.remove_prefix(1);
    if (base.empty())
        return std::wstring(more);
    std::wstring out(base);
    if (more.empty())
        return out;
    if (out.back() != L'\\')
        out.push_back(L'\\');
    out.append(more);
    return out;
}

std::wstring NormalizeChosenDir(std::wstring_view path, std::wstring_view productDir)
{
    if (path.find(productDir) != std::wstring_view::npos)
        return std::wstring(path);
    return JoinPath(path, productDir);
}

std::wstring RemoveFileSpec(std::wstring_view path)
{
    const size_t pos = path.rfind(L'\\');
    if (pos == std::wstring_view::npos)
        return std::wstring();
    // Keep the backslash of a drive root ("C:\x" -> "C:\") or of a rooted
    // path ("\x" -> "\").
    if ((pos == 2 && path.size() > 1 && path[1] == L':') || pos == 0)
        return std::wstring(path.substr(0, pos + 1));
    return std::wstring(path.substr(0, pos));
}

std::wstring DirFromUninstallString(std::wstring_view text)
{
    while (!text.empty() && text.front() == L'"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == L'"')
        text.remove_suffix(1);
    std::wstring_view kept = text;
    const size_t unins = text.find(L"unins000.exe");
    if (unins != std::wstring_view::npos)
        kept = text.substr(0, unins == 0 ? 0 : unins - 1);
    return RemoveFileSpec(kept);
}

bool FreeSpaceSufficient(uint64_t freeBytes, int32_t minimumMiB)
{
    return static_cast<int64_t>(freeBytes >> 20) > static_cast<int64_t>(minimumMiB);
}

bool IsDriveRoot(std::wstring_view path)
{
    std::wstring p;
    for (wchar_t c : path)
        p.push_back(c == L'/' ? L'\\' : c);
    while (!p.empty() && (p.back() == L'\\' || p.back() == L' ' || p.back() == L'.'))
        p.pop_back();
    // Device and long-path prefixes name the same places.
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0)
        p = L"\\\\" + p.substr(8);
    else if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\\\.\\", 0) == 0)
        p = p.substr(4);
    if (p.empty())
        return true;
    if (p.size() >= 2 && p[1] == L':') {
        // "C:" or "C:x" (relative to the drive's current folder).
        return p.size() == 2 || p[2] != L'\\';
    }
    if (p.rfind(L"\\\\", 0) == 0) {
        // "\\server\share" and anything shorter.
        const size_t server = p.find(L'\\', 2);
        if (server == std::wstring::npos)
            return true;
        const size_t share = p.find(L'\\', server + 1);
        return share == std::wstring::npos;
    }
    // "\x" (root of the current drive) or a relative path.
    return true;
}

double InstallProgressValue(bool started, bool done, bool extracting, double extractFraction)
{
    if (!started)
        return 0.0;
    if (done)
        return 1.0;
    if (!extracting)
        return 0.0;
    const double cap = static_cast<double>(0.99f);
    if (!(extractFraction >= 0.0))
        return 0.0;
    return extractFraction < cap ? extractFraction : cap;
}

std::wstring StartupCommand(std::wstring_view installDir, std::wstring_view path, std::wstring_view cmd)
{
    std::wstring out = L"\"";
    out.append(installDir);
    out.push_back(L'\\');
    out.append(path);
    out.push_back(L'"');
    if (!cmd.empty()) {
        out.push_back(L' ');
        out.append(cmd);
    }
    return out;
}

int32_t RegDwordFromText(std::wstring_view text)
{
    size_t i = 0;
    while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) {
        negative = text[i] == L'-';
        ++i;
    }
    int64_t value = 0;
    bool any = false;
    const int64_t limit = int64_t(std::numeric_limits<int32_t>::max()) + 1;
    while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
        any = true;
        if (value <= limit)
            value = value * 10 + (text[i] - L'0');
        ++i;
    }
    if (!any)
        return 0;
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int32_t>::max())
        return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min())
        return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

uint32_t EstimatedSizeKiB(uint64_t totalBytes)
{
    const uint64_t kib = totalBytes / 1024;
    return kib > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                      : static_cast<uint32_t>(kib);
}

std::wstring InstallFailureReason(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::FolderRedirected:
        return L"the install folder is a junction or link, or lies below one";
    case InstallOutcome::FilesNotWritten:
        return L"the product's files could not be written to the install folder";
    case InstallOutcome::Cancelled:
        return L"the installation was cancelled before it ended";
    case InstallOutcome::Running:
    case InstallOutcome::Installed:
        break;
    }
    return std::wstring();
}

std::wstring InstallFailureTitle()
{
    return L"安装失败";
}

std::wstring InstallFailureText(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::FolderRedirected:
        return L"安装路径无效，未安装任何文件";
    case InstallOutcome::FilesNotWritten:
        return L"文件无法写入安装目录，安装未完成";
    case InstallOutcome::Cancelled:
        return L"安装已取消";
    case InstallOutcome::Running:
    case InstallOutcome::Installed:
        break;
    }
    return std::wstring();
}

int UnattendedExitCode(InstallOutcome outcome)
{
    switch (outcome) {
    case InstallOutcome::Installed:
        return kExitInstalled;
    case InstallOutcome::FolderRedirected:
        return kExitRefusedFolder;
    case InstallOutcome::Cancelled:
        return kExitCancelled;
    case InstallOutcome::FilesNotWritten:
    case InstallOutcome::Running:
        break;
    }
    return kExitFilesNotWritten;
}

bool IsUserDataItem(std::wstring_view item)
{
    std::wstring path;
    for (wchar_t c : item)
        path.push_back(c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    const std::wstring keymaps = L"keymap\\";
    return path == L"config\\userdata.ini"
        || (path.size() > keymaps.size() && path.compare(0, keymaps.size(), keymaps) == 0);
}
