// The removal job of the uninstaller: finding the installation, then a worker
// that removes shortcuts, registry entries, running copies and the install
// folder, and schedules the uninstaller's temporary copy for deletion.
//
// Threads: the UI thread calls LocateInstallation and StartUninstall and then
// polls IsDone(); the worker does the whole removal. install_dir is set
// before the worker starts and not changed afterwards. The worker reads the
// task throughout: Stop() (and the destructor) end it before the task goes.
#pragma once

#include "description/setupconfig.h"
#include "installtree.h"

#include <windows.h>

#include <atomic>
#include <string>

class UninstallTask : public UninstallLists
{
public:
    enum Location
    {
        NotInstalled = 0,
        InstalledRunning = 1,  // a program inside the install folder is running
        Installed = 2,
    };

    explicit UninstallTask(std::wstring commandLine);
    // Stops the worker and waits for it.
    ~UninstallTask();
    UninstallTask(const UninstallTask&) = delete;
    UninstallTask& operator=(const UninstallTask&) = delete;

    // Finds the install folder: from the uninstall entry (the setup program's
    // 32-bit view first, then the 64-bit one), else from the "--from=" folder
    // of the command line when its last component is the product name.
    Location LocateInstallation();
    const std::wstring& InstallDir() const { return m_installDir; }

    // Starts the removal worker; a second call does nothing.
    void StartUninstall();
    bool IsDone() const { return m_done.load(); }
    void WaitUntilDone(DWORD pollMs = 60) const;

    // Ends a running removal at its next step (the window was closed during
    // it) and waits until the worker has ended: it leaves what is not
    // removed yet, but still schedules this program's own deletion. No
    // effect when the worker has ended or never started.
    void Stop();

    // The file scheduled for deletion at the next restart (with its folder
    // when it is a temporary copy's): this program unless set otherwise
    // before the worker starts.
    void SetSelfPath(const std::wstring& path) { m_selfPath = path; }

private:
    static DWORD WINAPI workerMain(void* self);
    void runWorker();
    void removeProduct();
    bool stopping() const;
    // Waits `ms`; false when stopped meanwhile.
    bool pause(DWORD ms) const;

    std::wstring m_commandLine;
    std::wstring m_installDir;
    std::wstring m_selfPath;
    HANDLE m_worker = nullptr;
    HANDLE m_stop = nullptr;  // manual-reset event, set by Stop()
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_done{false};
};

// Deletes the product's uninstall entries (both registry views, machine and
// user) and its installer registration, each with up to three attempts, then
// tells the shell.
void RemoveProductRegistration(const std::wstring& name);
