// The module's load and unload notifications. The context is created by the
// first table function that needs it and lives as long as the module, so
// there is nothing to set up or tear down here.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*module*/, DWORD /*reason*/, LPVOID /*reserved*/) {
    return TRUE;
}
