// Windows operations of the setup program and the uninstaller: starting a
// program, finding and stopping programs that run from a folder, raising a
// program's window, shell shortcuts, folder rights, the firewall and the
// default browser. None shows a message; each returns its result.
#pragma once

#include "system/pathutil.h"
#include "system/winhandle.h"

#include <windows.h>
#include <accctrl.h>

#include <string>

// True when `path` names an existing folder.
bool IsDirectory(const std::wstring& path);

// A shell folder by its CSIDL (flags: SHGFP_TYPE_CURRENT = 0, or
// SHGFP_TYPE_DEFAULT), or empty when the shell cannot name it.
std::wstring ShellFolder(int csidl, DWORD flags = 0);

// Starts `program` with `arguments` (working directory: the program's folder)
// with this process's token; the process handle, empty when it did not start.
UniqueHandle StartProgram(const std::wstring& program, const std::wstring& arguments, bool show,
                          bool new_console = false);

// Starts `program` as StartProgram does. With wait_ms not 0 waits for it to end (INFINITE: without limit) and stores
// its exit code in *exit_code when given. True when the program started.
bool LaunchProgram(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                   bool new_console = false, DWORD* exit_code = nullptr);

// The full program file of process `pid`, or empty when it cannot be read.
std::wstring ProcessImagePath(DWORD pid);

// True when a running process has its program file inside `folder`.
bool IsAnyProcessIn(const std::wstring& folder);

// Why `folder` can be no install folder: it is a drive root, the Windows
// folder, a system folder or a program-files folder (every process of the
// machine would count as "inside" it). Empty when the folder is acceptable.
std::wstring InstallFolderRefusal(const std::wstring& folder);

// Terminates every process whose program file lies inside `folder`, except
// those whose file name equals `except_name` (case ignored) when it is given,
// and never the calling process. Refuses, with a log line, a folder that
// InstallFolderRefusal() names. Does not wait for them to end. True when at
// least one could be opened.
bool TerminateProcessesIn(const std::wstring& folder, const std::wstring& except_name = std::wstring());

// Terminates process `pid` only when, read right now through the handle used
// to terminate it, its program file still lies inside `folder` (and its file
// name is not `except_name`): a process id seen earlier may by now belong to
// another program. Never the calling process. True when it was terminated.
bool TerminateProcessIfInside(DWORD pid, const std::wstring& folder, const std::wstring& except_name = std::wstring());

// Brings the first visible, unowned top-level window of a process running
// `program_path` (exact text) to the front. True when one was found.
bool RaiseProgramWindow(const std::wstring& program_path);

// Creates (or overwrites) the shell shortcut `shortcut_file` to `target` with
// `arguments`, creating its folder chain. True when it was saved.
bool CreateShortcut(const std::wstring& target, const std::wstring& arguments, const std::wstring& shortcut_file);

// Rights granted on a folder, inherited by its sub-folders and files.
enum class FolderAccess
{
    Full,         // FILE_ALL_ACCESS
    ReadExecute,  // read, list, traverse and run
    Modify,       // ReadExecute plus write, create and delete
};

// Grants `group` ("Administrators", "SYSTEM" or "Users") rights on `folder`
// after removing the folder's access-denied entries. Refuses (false, and a
// log line) a folder that is, or lies below, a junction or link; the rights
// are set through a handle to the folder itself. Administrators and
// SYSTEM get full control; Users get read and execute only, since a folder
// under Program Files that any user may change lets them replace programs
// that administrators run. Use the three-argument form to give Users modify
// rights on the one folder the product writes to.
bool GrantFolderRights(const std::wstring& folder, const std::wstring& group);
bool GrantFolderRights(const std::wstring& folder, const std::wstring& group, FolderAccess access);

// What GrantFolderRights does, for any named object (`name` as
// GetNamedSecurityInfoW takes it for `type`).
bool GrantObjectRights(const std::wstring& name, SE_OBJECT_TYPE type, const std::wstring& group, FolderAccess access);

// The step of GrantFolderRights that builds the new DACL: removes the
// access-denied entries from `current` (in place) and returns in `result`
// (free with LocalFree) that list plus the group's inherited entry.
bool BuildFolderRightsAcl(PACL current, const std::wstring& group, FolderAccess access, PACL* result);

// Authorises `program` in Windows Firewall under `display_name` unless it is
// already enabled. Diagnostic lines go to standard output.
void AuthorizeInFirewall(const std::wstring& program, const std::wstring& display_name);

// Opens `url` with the program of the user's https association.
void OpenInBrowser(const std::wstring& url);

// Has the desktop shell start `program` with `arguments` in `working_dir`
// (shown, or hidden): the program runs in the signed-in user's session with
// the user's ordinary rights, never with ours, and inherits nothing from this
// process. True when the shell accepted the start; it gives no process handle.
bool StartAsDesktopUser(const std::wstring& program, const std::wstring& arguments, const std::wstring& working_dir,
                        bool show);

// True when this process runs with a full administrator token (also when
// that cannot be read).
bool IsRunningElevated();

// Brings the first instance's window (of `window_class`, titled `title`) to the
// front and hands it `command_line` through WM_COPYDATA. A first instance
// without a window yet is left alone.
void RaiseFirstInstance(const wchar_t* window_class, const std::wstring& title, const wchar_t* command_line);
