// Runs the hardware check of the setup program once, as the installer does,
// for a test that watches its debugger output. Exit code 0 when the machine
// passed, 1 when it did not.
#include "hardware/hardwarecheck.h"

#include <objbase.h>

int main()
{
    CoInitialize(nullptr);
    const bool passed = CheckHardware();
    CoUninitialize();
    return passed ? 0 : 1;
}
