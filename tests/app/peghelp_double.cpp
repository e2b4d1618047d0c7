// A stand-in for the help viewer that records its command line on the
// debug output as "peghelp-double: ..." and ends.
#include <string>

#include <windows.h>

#include "device.h"

int main() {
    std::wstring line = L"peghelp-double: " + device::CommandLine();
    OutputDebugStringW(line.c_str());
    return 0;
}
