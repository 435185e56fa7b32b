#ifndef DEVICESIM_WIN_LOCALPATHS_H
#define DEVICESIM_WIN_LOCALPATHS_H

// Which arguments of an adb command line name files on this PC. Those must
// reach the Linux adb as the Unix name of the same file; every other argument
// (device paths, serials, shell words) travels unchanged. The command line is
// read the way the Linux adb stand-in reads it: global options first, then
// the command, whose own options are skipped.

#include <cstddef>
#include <string>
#include <vector>

namespace devicesimwin {

// args: the command line without the program name. Returns indices into it.
std::vector<std::size_t> localPathArguments(const std::vector<std::string> &args);

} // namespace devicesimwin

#endif
