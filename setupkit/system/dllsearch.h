// Where the elevated setup side takes DLLs from. Windows looks for a DLL that
// is not one of its "known DLLs" in the program's own folder first, and a
// setup program is usually started from a downloads folder, where anyone may
// have left a DLL of a common name: it would run with administrator rights.
#pragma once

#include <windows.h>

#include <string>

// Limits the DLL search of this process to the system folder, for every DLL
// loaded from now on. Call it first thing. False when Windows offers no such
// limit (Windows 7 without its 2011 loader update); the program's own folder
// is then still searched.
bool RestrictDllSearchToSystem32();

// Loads the system DLL `name` from the system folder only. Null when it
// cannot be loaded from there.
HMODULE LoadSystemLibrary(const wchar_t* name);
