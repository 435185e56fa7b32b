// The uninstaller's temporary copy. A program cannot delete the folder it
// runs from, so the uninstaller starts a copy of itself elsewhere. That
// copy runs as administrator: it must lie where only administrators can
// put or change anything, neither the file nor a DLL beside it, from before
// it is written until it has started.
#pragma once

#include "system/winhandle.h"

#include <string>

// Where copies are made: the Windows folder's own "Temp" (not the user's
// temporary folder, which the user can write).
std::wstring TempCopyBase();

// The access list of a copy's folder: full control for SYSTEM and the
// administrators, nothing for anyone else, nothing inherited from above.
extern const wchar_t kTempCopyFolderSddl[];

class TempCopy
{
public:
    TempCopy() = default;
    ~TempCopy();
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;

    // Copies `source` into a new folder with a fresh random name under
    // `base`, created with kTempCopyFolderSddl (an existing folder is never
    // used). The copy stays open, shared for reading only, so that nobody
    // can change, replace or delete it until this object is destroyed or
    // Discard() is called. False (and nothing left behind) on any failure.
    bool Make(const std::wstring& source, const std::wstring& base = TempCopyBase());

    // Removes the copy and its folder again (a copy that could not be started).
    void Discard();

    const std::wstring& folder() const { return m_folder; }
    const std::wstring& program() const { return m_program; }
    bool locked() const { return m_lock.valid(); }

private:
    std::wstring m_folder;
    std::wstring m_program;
    UniqueHandle m_lock;
};

// The copy's folder when `program` is a temporary copy (a "kqx" folder
// directly under TempCopyBase()), else empty.
std::wstring TempCopyFolderOf(const std::wstring& program);

// Has the running uninstaller's own file deleted at the next restart, and
// after it its folder when it is a temporary copy's.
void ScheduleSelfDeletion(const std::wstring& program);
