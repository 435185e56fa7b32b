/*
 * Text and path rules for the uninstaller: reading and building the --from argument that carries
 * the original folder to a temporary copy, and deriving install and vendor folders from paths.
 */
#include "uninstallrules.h"

#include "system/pathutil.h"
#include "system/textconv.h"

const wchar_t kTempUninstallSwitch[] = L"--tempUnistall";

std::wstring FromArgument(std::wstring_view line)
{
    static constexpr std::wstring_view kKey = L"--from=";
    const size_t key = line.find(kKey);
    if (key == std::wstring_view::npos)
        return std::wstring();
    const size_t start = key + kKey.size();
    if (start < line.size() && line[start] == L'"') {
        const size_t end = line.find(L"\" ", start + 1);
        if (end != std::wstring_view::npos)
            return std::wstring(line.substr(start + 1, end - start - 1));
        // To one character before the end: the closing quote, normally.
        if (line.size() < start + 2)
            return std::wstring();
        return std::wstring(line.substr(start + 1, line.size() - 1 - (start + 1)));
    }
    // Unquoted, the value runs to the next space or to the end.
    const size_t end = line.find(L' ', start);
    return std::wstring(line.substr(start, end == std::wstring_view::npos ? std::wstring_view::npos : end - start));
}

std::wstring TempCopyArguments(std::wstring_view ownFolderWithBackslash)
{
    return std::wstring(kTempUninstallSwitch) + L" --from=\"" + std::wstring(ownFolderWithBackslash) + L"\"";
}

std::wstring InstallDirFromUninstallString(std::wstring_view text)
{
    // Every leading and trailing quote is dropped before RemoveFileSpec sees the text.
    while (!text.empty() && text.front() == L'"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == L'"')
        text.remove_suffix(1);
    return RemoveFileSpec(text);
}

bool FromFolderMatchesProduct(std::wstring_view fromValue, std::wstring_view productName)
{
    const std::wstring normalized = NormalizePath(fromValue);
    const size_t cut = normalized.rfind(L'\\');
    const std::wstring last = cut == std::wstring::npos ? normalized : normalized.substr(cut + 1);
    // Example: C:\V\Prod matches the product name prod; an empty product name never matches.
    return !productName.empty() && EqualsIgnoreCase(last, productName);
}

std::wstring VendorFolderOf(std::wstring_view installDir, std::wstring_view parentDir)
{
    if (parentDir.empty())
        return std::wstring();
    // Example: C:\V\P with parentDir V gives C:\V, while C:\P gives nothing because its parent C:
    // holds no backslash.
    const std::wstring normalized = NormalizePath(installDir);
    const size_t cut = normalized.rfind(L'\\');
    if (cut == std::wstring::npos || cut == 0)
        return std::wstring();
    const std::wstring parent = normalized.substr(0, cut);
    const size_t parentCut = parent.rfind(L'\\');
    if (parentCut == std::wstring::npos)
        return std::wstring();  // a drive, never a vendor folder
    return EqualsIgnoreCase(parent.substr(parentCut + 1), parentDir) ? parent : std::wstring();
}
