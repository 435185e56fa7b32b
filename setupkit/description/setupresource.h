// The setup description and payload live as resources of type "SETUP" in the
// running program's own module.
#pragma once

#include "description/setupconfig.h"

#include <windows.h>

#include <string>

// The program's own module, found once and cached.
HMODULE SetupModule();

// Copies the bytes of the "SETUP" resource `name` into `text`. True when the
// resource exists, is not empty and could be loaded and locked; otherwise
// false and `text` is left unchanged.
bool LoadSetupResource(const wchar_t* name, std::string& text);

// Fills SetupConfig::instance() and the job's lists from the "SETUP_CONFIG"
// resource, once per job: a job already read returns true at once. On a
// malformed description returns false with the reason in `error`.
bool TryReadSetupDescription(InstallLists& task, std::string* error = nullptr);
bool TryReadSetupDescription(UninstallLists& task, std::string* error = nullptr);

// As TryReadSetupDescription, but a malformed description is fatal: the
// description is part of the build, so the program reports the reason to the
// debugger output and standard error and ends with exit code 3.
void ReadSetupDescription(InstallLists& task);
void ReadSetupDescription(UninstallLists& task);
