// Extraction of the payload archive carried as a "SETUP" resource of the
// setup program's own module.
#pragma once

#include "extract/c7zextractimpl.h"
#include "extract/extractprogresshandle.h"

#include <string>

// Extracts the "SETUP" resource `name` (the 7z payload, normally "FILES")
// into `destination` (UTF-16). While the extraction runs, the extraction
// object is published through `progress` (when given) so that another thread
// can read its progress; the handle is cleared, and waits out its readers,
// before the object goes away, whatever the outcome. True when every item was
// extracted (or refused for its path); false when the extraction stopped
// early, failed, or the resource is missing or empty.
// Items for which `keep` (when given) returns true are not written over an
// existing file; once `*cancel` (when given) is true the extraction stops.
bool LoadSetupResource(const wchar_t* name, const std::wstring& destination, ExtractProgressHandle* progress,
                       C7zExtractImpl::KeepRule keep = nullptr, const std::atomic<bool>* cancel = nullptr);
