// Which rights a program gets when the setup program or the uninstaller
// starts it. Both always run as administrator; a program that someone
// without administrator rights can change (replace its file, put a DLL
// beside it, rename or re-permission a folder on its path) would run that
// person's code as administrator. Such a program is started by the desktop
// shell instead, with the signed-in user's ordinary rights.
#pragma once

#include "system/winhandle.h"

#include <windows.h>

#include <string>

// Rights that let their holder change what runs from a place.
// On the program file: rewrite, replace or re-permission it.
constexpr ACCESS_MASK kProgramFileChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;
// On the folder that holds it: add a file (a DLL the program would load),
// delete or rename an entry, or the folder itself.
constexpr ACCESS_MASK kProgramFolderChangeRights =
    FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;
// On every folder above it: rename or re-permission the folder or its entries.
constexpr ACCESS_MASK kAncestorChangeRights = FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// True when `descriptor` lets anyone but the administrators, SYSTEM and
// TrustedInstaller hold one of `rights` on its object: an allow entry for
// someone else that applies to the object itself, an owner who is someone
// else (an owner may always rewrite the access list), or no access list at
// all. Deny entries are not credited: they may not cover the person at hand.
bool DescriptorLetsNonAdminsChange(PSECURITY_DESCRIPTOR descriptor, ACCESS_MASK rights);

// True when someone without administrator rights can change what runs as
// `program`: the file, its folder or a folder above it, as their access lists
// stand now. A descriptor that cannot be read counts as changeable.
bool NonAdminsCanChangeProgram(const std::wstring& program);

enum class StartRights
{
    Ours,         // only administrators can change the program
    DesktopUser,  // the signed-in user's ordinary rights, through the desktop shell
};

// The rights a start of `program` uses.
StartRights StartRightsFor(const std::wstring& program);

struct StartedProgram
{
    bool started = false;
    StartRights rights = StartRights::Ours;
    // The started process, for waiting. Empty when it did not start, or when
    // the shell started it and it had already ended (or could not be found)
    // by the time it was looked for.
    UniqueHandle process;
};

// Starts `program` with `arguments` (working folder: the program's folder),
// shown or hidden, with the rights StartRightsFor() chooses. When the
// program needs the desktop user's rights, this process is elevated and the
// shell cannot start it, it is not started at all and a line is logged.
// With `for_waiting`, a program the shell started is looked for (for up to
// two seconds) so that its process can be waited for.
StartedProgram StartProgramWithLeastRights(const std::wstring& program, const std::wstring& arguments, bool show,
                                           bool for_waiting = true);

// Creates a process for `commandLine` (working folder `folder`, none when
// empty; `flags` as CreateProcessW takes them) as a child of the desktop
// shell's process, so that it gets the signed-in user's token and nothing of
// this process but `stdError` (a handle of this process, or null), which
// becomes its standard error. For a program whose output this process reads,
// which a start through the shell cannot give. True when the process was
// created; `process` then holds its handles.
bool CreateProcessAsDesktopUser(const std::wstring& commandLine, const std::wstring& folder, HANDLE stdError,
                                DWORD flags, PROCESS_INFORMATION* process);
