// The DLL's entry point does nothing on any notification and always reports success, so
// that loading never fails on the library's account. The static objects (the two manager
// instances) are constructed before it runs; nothing else happens at load.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
