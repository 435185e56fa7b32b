// Path helpers shared by the setup program and the uninstaller.
#pragma once

#include <string>
#include <string_view>

// Forward slashes become backslashes, each run of backslashes becomes one and
// a trailing backslash is removed.
std::wstring NormalizePath(std::wstring_view path);

// True when `path` lies below `folder` (both normalised first; case ignored).
// A folder is not inside itself.
bool IsInsideFolder(std::wstring_view folder, std::wstring_view path);

// True when an archive item path may be joined to a destination directory:
// relative, without a drive or stream colon, and without a component that
// climbs out ("..", or a run of dots and spaces that Windows reduces to it).
bool IsSafeItemPath(std::wstring_view item);

// Text after the last backslash or slash (the whole text when there is none).
std::wstring FileNameOf(std::wstring_view path);

// Text before the last backslash (the whole text when there is none).
std::wstring FolderOf(std::wstring_view path);

// Creates `path` and every missing parent. The path is normalised first.
// True when the directory exists afterwards.
bool CreateDirectoryChain(std::wstring_view path);
