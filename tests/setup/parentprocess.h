// What a test program started by the setup side can learn about who started
// it: the tests tell from it whether a program was started directly or
// through the desktop shell (Wine shows no tokens, so the parent stands in
// for the rights it was given).
#pragma once

#include <windows.h>

#include <string>

// The id of the process that created this one (0 if it cannot be found).
DWORD ParentProcessId();

// The program file of that process, empty when it has ended or cannot be read.
std::wstring ParentProgram();
