#include "localpaths.h"

#include <algorithm>
#include <initializer_list>

namespace devicesimwin {

namespace {

bool oneOf(const std::string &s, std::initializer_list<const char *> list)
{
    return std::any_of(list.begin(), list.end(), [&](const char *x) { return s == x; });
}

} // namespace

std::vector<std::size_t> localPathArguments(const std::vector<std::string> &args)
{
    std::size_t i = 0;
    while (i < args.size() && !args[i].empty() && args[i][0] == '-') {
        if (oneOf(args[i], {"-s", "-t", "-H", "-P", "-L"})) {
            i += 2;
        } else if (oneOf(args[i], {"-d", "-e", "-a"})) {
            ++i;
        } else {
            return {}; // --version, or an option adb refuses: no files involved
        }
    }
    if (i >= args.size()) {
        return {};
    }
    const std::string command = args[i];
    std::vector<std::size_t> operands;
    for (std::size_t k = i + 1; k < args.size(); ++k) {
        if (command == "push" && oneOf(args[k], {"--sync", "-z", "-Z", "-n", "-q"})) {
            continue;
        }
        if (command == "install" && !args[k].empty() && args[k][0] == '-') {
            continue;
        }
        operands.push_back(k);
    }
    if (command == "push") {
        // Every source is local; the last operand is the place on the phone.
        if (!operands.empty()) {
            operands.pop_back();
        }
        return operands;
    }
    if (command == "install") {
        return operands; // the package file
    }
    return {};
}

} // namespace devicesimwin
