/*
 * Holds the installer's decisions that need no Windows call, as pure functions of their arguments.
 * They cover the install folder and an earlier install's folder, the free-space check, the
 * progress fraction, the autostart command, text-to-REG_DWORD and size conversions, the outcome
 * texts and exit codes, and which payload items count as user data. The functions share no state
 * and can be called in any order.
 */
#include "install/installrules.h"

#include <cwctype>
#include <limits>

std::wstring NormalizeChosenDir(std::wstring_view path, std::wstring_view productDir)
{
    // The search is a case-sensitive substring match anywhere in the path, so with productDir
    // "Foo" both "D:\Apps\Foo" and "D:\Foobar" are returned unchanged.
    if (path.find(productDir) != std::wstring_view::npos)
        return std::wstring(path);
    return JoinPath(path, productDir);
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
    // Shifting by 20 gives whole MiB, which always fits in int64. The comparison is strict, so 500
    // MiB free against a minimum of 500 fails, and a negative minimum always passes.
    return static_cast<int64_t>(freeBytes >> 20) > static_cast<int64_t>(minimumMiB);
}

double InstallProgressValue(bool started, bool done, bool extracting, double extractFraction)
{
    if (!started)
        return 0.0;
    if (done)
        return 1.0;
    if (!extracting)
        return 0.0;
    // The cap is the float 0.99 widened to double, so it sits a hair above 0.99 and always below
    // 1.
    const double cap = static_cast<double>(0.99f);
    // Written as a negated `>=`, this also turns NaN into 0, along with every negative fraction.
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
    // Digits stop accumulating once `value` passes 2^31, so it stays far below int64 overflow. The
    // limit is 2^31 rather than the int32 maximum so that "-2147483648" still ends at the minimum
    // exactly, while "99999999999" clamps to the maximum.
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
    // Truncates, so 1023 bytes gives 0 KiB.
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
    // FilesNotWritten, Running and any value outside the cases all give kExitFilesNotWritten.
    return kExitFilesNotWritten;
}

bool IsUserDataItem(std::wstring_view item)
{
    std::wstring path;
    for (wchar_t c : item)
        path.push_back(c == L'/' ? L'\\' : static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c))));
    const std::wstring keymaps = L"keymap\\";
    // "keymap\" on its own does not match; something must follow it, as in "Keymap/a.ini".
    return path == L"config\\userdata.ini"
        || (path.size() > keymaps.size() && path.compare(0, keymaps.size(), keymaps) == 0);
}
