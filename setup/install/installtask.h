// The installation job of the setup program: choosing and checking the
// install folder, the worker that stops running copies, extracts the payload
// and registers the product, and the finish action that starts it.
//
// Threads: the UI thread (or the unattended path on the main thread) calls
// StartInstall once and then polls IsDone() and InstallProgress(); the worker
// thread runs the extraction and every installation action. The two share
// only the atomics below.
#pragma once

#include "extract/extractprogresshandle.h"
#include "install/installrules.h"
#include "description/setupconfig.h"
#include "startup/options.h"

#include <windows.h>

#include <atomic>
#include <string>

class InstallTask : public InstallLists
{
public:
    InstallTask() = default;
    ~InstallTask();
    InstallTask(const InstallTask&) = delete;
    InstallTask& operator=(const InstallTask&) = delete;

    // The folder proposed at start: the "install_path" option (its folder
    // chain is created), else the folder of an earlier installation, else
    // the base folder (local application data when the product downloads
    // more after installation, Program Files otherwise) with the vendor and
    // product folders.
    std::wstring DefaultInstallDir(const OptionMap& options);

    // The folder the user picked, with the product folder appended unless
    // its name is already part of it.
    static std::wstring NormalizeChosenDir(const std::wstring& path);

    // True when `path` is an existing folder that is not a drive root or one
    // of the system's own folders.
    static bool IsUsableInstallDir(const std::wstring& path);

    // True when the drive of `path` is a fixed or network drive with more
    // whole MiB free than the description asks for.
    static bool HasFreeSpace(const std::wstring& path);

    // Reads the description (once) and starts the worker. A second call
    // does nothing.
    void StartInstall(const std::wstring& installDir, bool autostart, bool runChecked);

    // 0 before the start, the extraction fraction (below 1) while
    // extracting, 1 once done.
    double InstallProgress() const;
    bool IsDone() const { return m_done.load(); }
    // How the installation ended; Running until IsDone().
    InstallOutcome Outcome() const { return IsDone() ? m_outcome : InstallOutcome::Running; }
    const std::wstring& InstallDir() const { return m_installDir; }

    // The finish action: authorises the main program in Windows Firewall
    // and starts it visible, without arguments, through the desktop shell
    // with the signed-in user's own rights. Closing the window is the
    // caller's part.
    void FinishAndLaunch(const std::wstring& installDir);

    // Waits until the worker has set done, polling every `pollMs`.
    void WaitUntilDone(DWORD pollMs = 100) const;

private:
    static DWORD WINAPI workerMain(void* self);
    void runWorker();
    void runActions();

    std::wstring m_installDir;
    HANDLE m_worker = nullptr;
    ExtractProgressHandle m_progressHandle;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
    InstallOutcome m_outcome = InstallOutcome::Running;  // written before m_done
    bool m_autostart = false;
    bool m_runChecked = false;
};

// True when `path` names one of the system's own folders (Windows, Program
// Files, the user profile roots, ...), which must never become an install
// folder: the installer terminates every program inside it.
bool IsSystemFolder(const std::wstring& path);
