// The extra-resource download after installation: runs the product's own
// download program (its Python interpreter and script under "resources"),
// reads its progress from standard error and, when it has ended, moves the
// downloaded model into place.
//
// Threads: everything runs on the caller's thread (the download window's UI
// thread); poll() never waits for the program.
#pragma once

#include "download/downloadrules.h"

#include <windows.h>

#include <string>

// Folder of the model's publisher inside the downloaded model tree.
extern const wchar_t kModelAccountFolder[];

class ResourceDownloader
{
public:
    explicit ResourceDownloader(const std::wstring& installDir);
    ~ResourceDownloader();
    ResourceDownloader(const ResourceDownloader&) = delete;
    ResourceDownloader& operator=(const ResourceDownloader&) = delete;

    // Starts the download program with its standard error on a pipe.
    // False when it could not be started.
    bool start();

    enum class PollResult
    {
        Running,   // read something, no new progress line
        Progress,  // `line` holds a new progress line
        Finished,  // the program has ended: the model was moved into place
    };
    // One read of what the program has written to its standard error so
    // far (Running without waiting when it wrote nothing new). On Finished
    // the model tree has been copied and the download folder removed.
    PollResult poll(std::wstring& line);

    // The command line start() runs.
    std::wstring commandLine() const;

private:
    void moveModelIntoPlace();

    std::wstring m_installDir;
    HANDLE m_readEnd = nullptr;
    DownloadOutputParser m_parser;
};

// Copies the tree `source` into `target` (folders created, existing files
// overwritten, at most 260 levels, links not followed). Nothing is copied
// when `target` lies inside `source`. True when every item was copied.
bool CopyTree(const std::wstring& source, const std::wstring& target);
// Deletes the tree `root` with everything in it (links removed, not followed).
void DeleteTree(const std::wstring& root);
