// Extraction of the payload archive carried as a "SETUP" resource of the
// setup program's own module.
#pragma once

#include "c7zextractimpl.h"

#include <atomic>
#include <string>

// Extracts the "SETUP" resource `name` (the 7z payload, normally "FILES")
// into `destination` (UTF-16). While the extraction runs, the extraction
// object is published through `progress` (when given) so that another thread
// can read its ExtractProgress(); the handle is cleared before the object
// goes away, whatever the outcome. True when the extraction returned 0; false
// when it did not or when the resource is missing or empty.
bool LoadSetupResource(const wchar_t* name, const std::wstring& destination,
                       std::atomic<C7zExtractImpl*>* progress);
