// Command-line options of the setup program. Free of Win32 so that it also
// builds natively for tests and fuzzing.
#pragma once

#include <map>
#include <string>
#include <string_view>

// Option name to value, both UTF-8 as they stood on the command line.
using OptionMap = std::map<std::string, std::string>;

// Splits a command line (without the program name) into options.
//
// An option starts with "-", "--" or "/". Its name runs to a space, ":" or
// "="; the character right after the prefix always belongs to the name. After
// ":" or "=" comes the value: up to the next space, or between double quotes.
// A value that begins with a space takes everything up to the end of the
// text (and ends the scan). Text outside options is skipped. Names and values
// keep their case; a later option replaces an earlier one of the same name.
OptionMap ParseOptions(std::string_view commandLine);

// True when the unattended installation was asked for ("/S" or "-s").
bool WantsUnattendedInstall(const OptionMap& options);
