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

// True when `part` (one path component) names a Windows device: CON, PRN,
// AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$ or CLOCK$, in any letter case,
// with or without an extension.
bool IsDeviceName(std::wstring_view part);

// True when an archive item path may be joined to a destination directory:
// relative, without a drive or stream colon, without a component that
// climbs out ("..", or a run of dots and spaces that Windows reduces to it)
// and without a component that names a device.
bool IsSafeItemPath(std::wstring_view item);

// Text after the last backslash or slash (the whole text when there is none).
std::wstring FileNameOf(std::wstring_view path);

// Text before the last backslash (the whole text when there is none).
std::wstring FolderOf(std::wstring_view path);

// Creates `path` and every missing parent. The path is normalised first.
// True when the directory exists afterwards. Refuses (false, and a log line)
// when any existing part of the path, or a folder just created, is a reparse
// point (junction, symbolic link, mount point): the elevated setup program
// must not be redirected into a folder that someone else chose.
bool CreateDirectoryChain(std::wstring_view path);

// The first part of `path`, from the top down, that exists and is a reparse
// point; empty when there is none. The drive root itself is not looked at.
std::wstring FindReparsePoint(std::wstring_view path);

// The log line written when a write through `reparsePoint` was refused.
std::wstring ReparsePointRefusal(std::wstring_view reparsePoint);

// Joins two path parts with exactly one backslash between them (as
// PathAppendW does for plain names). An empty `base` gives `more`.
std::wstring JoinPath(std::wstring_view base, std::wstring_view more);

// PathRemoveFileSpecW: drops the last component ("C:\a\b" -> "C:\a",
// "C:\a" -> "C:\", "a" -> "").
std::wstring RemoveFileSpec(std::wstring_view path);

// True for a path that names a whole drive or share rather than a folder on
// it ("C:", "C:\", "\\server\share", "\\?\C:\"), or is empty or relative to
// the current drive. Installing there would let the installer terminate or
// overwrite everything on the drive.
bool IsDriveRoot(std::wstring_view path);
