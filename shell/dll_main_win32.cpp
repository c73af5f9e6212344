// The entry point Windows calls as it loads and unloads qv.dll. The channel
// needs nothing from it: every resource is made and freed by the channel
// object itself, outside the loader lock.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
