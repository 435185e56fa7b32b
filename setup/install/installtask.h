// The installation job of the setup program: choosing and checking the
// install folder, the worker that stops running copies, extracts the payload
// and registers the product, and the finish action that starts it.
//
// Threads: the UI thread (or the unattended path on the main thread) calls
// StartInstall once and then polls IsDone() and InstallProgress(); the worker
// thread runs the extraction and every installation action. The two share
// only the atomics below (the worker reads the rest, which nobody changes
// while it runs). The object outlives its worker: destroying it calls the
// worker off and waits for it.
#pragma once

#include "extract/extractprogresshandle.h"
#include "install/installrules.h"
#include "description/setupconfig.h"
#include "startup/options.h"

#include <windows.h>

#include <atomic>
#include <string>

// The name the installation worker gives its thread.
constexpr wchar_t kInstallWorkerThreadName[] = L"mirovia install worker";

class InstallTask : public InstallLists
{
public:
    InstallTask();
    // Calls the worker off and waits for it to end: it reads this object.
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

    // Calls the worker off: it stops extracting, stops waiting for a
    // post-install program and runs no further step, then sets done with
    // the outcome Cancelled (unless it had finished). Returns once the
    // worker has ended.
    void CancelAndWait();

private:
    static DWORD WINAPI workerMain(void* self);
    void runWorker();
    void runActions();
    bool cancelled() const { return m_cancelled.load(); }

    std::wstring m_installDir;
    HANDLE m_worker = nullptr;
    ExtractProgressHandle m_progressHandle;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_cancelled{false};
    HANDLE m_cancelEvent = nullptr;  // set together with m_cancelled, for waits
    InstallOutcome m_outcome = InstallOutcome::Running;  // written before m_done
    bool m_autostart = false;
    bool m_runChecked = false;
};

// True when `path` names one of the system's own folders (Windows, Program
// Files, the user profile roots, ...), which must never become an install
// folder: the installer terminates every program inside it.
bool IsSystemFolder(const std::wstring& path);
