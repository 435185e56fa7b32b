// Starting programs from the elevated setup side with no more rights than
// they should get. Both the setup program and the uninstaller run as
// administrator; a program they start directly inherits that token. A
// program that lies in a folder the signed-in user can change (the product
// may be installed under the user's own application data) could have been
// put there, or replaced, by any program the user ran: it must run with the
// user's ordinary rights. The desktop shell is the signed-in user's own
// process, so a start it performs gets exactly those rights.
#pragma once

#include <windows.h>

#include <string>

// True when this process runs with a full administrator token (also when
// that cannot be read: assume the worst).
bool IsProcessElevated();

// True when someone other than an administrator may be able to change what
// lies in `folder`: it is not inside a program-files folder, a junction or
// link lies on its way, or (where the desktop shell's token can be read)
// the signed-in user's token may write to it or to a folder between it and
// the program-files folder.
bool UserCanChangeFolder(const std::wstring& folder);

// How this process starts a program.
enum class StartRights
{
    Own,          // directly, with this process's token
    DesktopUser,  // through the desktop shell, with the signed-in user's rights
};

// The rights `program` gets when this process starts it: its own when this
// process is not elevated (it has nothing more to give) or when only
// administrators can change the program and its folder; the signed-in
// user's otherwise.
StartRights StartRightsFor(const std::wstring& program);

// Asks the desktop shell to start `program` with `arguments` in `folder`
// (none when empty), visible or hidden. True when the shell started it. The
// program runs in the shell's name and inherits nothing of this process.
bool ShellStartAsDesktopUser(const std::wstring& program, const std::wstring& arguments, const std::wstring& folder,
                             bool show);

// Starts `program` through the desktop shell (working folder: the program's
// folder). With wait_ms not 0, waits up to wait_ms (INFINITE: without limit)
// for it to end, or until `cancel` (an event, when given) is set. True when
// the shell started it.
bool LaunchAsDesktopUser(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                         HANDLE cancel = nullptr);

// Creates a process for `commandLine` (working folder `folder`, none when
// empty; `flags` as CreateProcessW takes them) as a child of the desktop
// shell's process, so that it gets the signed-in user's token and nothing of
// this process but `stdError` (a handle of this process, or null), which
// becomes its standard error. For a program whose output this process reads.
// True when the process was created; `process` then holds its handles.
bool CreateProcessAsDesktopUser(const std::wstring& commandLine, const std::wstring& folder, HANDLE stdError,
                                DWORD flags, PROCESS_INFORMATION* process);

// Starts a program of an installation with the rights StartRightsFor()
// chooses. A program that must run as the signed-in user is never started
// with this process's token instead: when the shell cannot start it, it is
// not started (false, and a log line). Waiting as LaunchAsDesktopUser.
bool LaunchWithFittingRights(const std::wstring& program, const std::wstring& arguments, DWORD wait_ms, bool show,
                             HANDLE cancel = nullptr);
