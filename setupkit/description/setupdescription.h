// Parsing of the setup description (UTF-8 JSON) into SetupConfig and a job's
// lists. Free of Win32 so that it also builds natively for tests and fuzzing.
// The setup program and the uninstaller read different keys; the overload
// taken (by list type) selects the reading.
#pragma once

#include "description/setupconfig.h"

#include <string>
#include <string_view>

// Fills `config` and `lists` from `text`. On a syntax error or a value of the
// wrong JSON type returns false with the reason in `error` (when given);
// `config` and `lists` may then hold part of the values. Does not look at or
// change `lists.read`.
bool ParseSetupDescription(std::string_view text, SetupConfig& config, InstallLists& lists,
                           std::string* error = nullptr);
bool ParseSetupDescription(std::string_view text, SetupConfig& config, UninstallLists& lists,
                           std::string* error = nullptr);
