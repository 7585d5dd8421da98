/* A host as Visual C++ builds one: compiled for the MSVC target, linked by an MSVC-style
 * linker against diskspace.lib and the public header alone, with no C runtime (KERNEL32 is
 * the only other DLL it imports). It drives the library on real drives of the Wine prefix:
 * the sizes of drive D, a tree made, inspected and removed on drive L with a stdcall
 * callback, and a per-key manager's first key. Prints one line per check and exits 0 when
 * every check holds. */
#include "diskspace.h"

typedef void* HANDLE;
typedef unsigned long DWORD;

__declspec(dllimport) HANDLE __stdcall GetStdHandle(DWORD which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, DWORD size,
                                              DWORD* written, void* overlapped);
__declspec(dllimport) HANDLE __stdcall CreateFileA(const char* name, DWORD access, DWORD share,
                                                   void* security, DWORD disposition,
                                                   DWORD flags, HANDLE templateFile);
__declspec(dllimport) int __stdcall CloseHandle(HANDLE handle);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT_HANDLE ((DWORD)-11)
#define GENERIC_WRITE 0x40000000UL
#define CREATE_ALWAYS 2
#define FILE_ATTRIBUTE_NORMAL 0x80
#define INVALID_HANDLE ((HANDLE)(long)-1)

static int failures;

static unsigned long TextLength(const char* text) {
  unsigned long length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

static void Print(const char* text) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, TextLength(text), &written, 0);
}

static void Check(int holds, const char* what) {
  Print(holds ? "ok    " : "FAIL  ");
  Print(what);
  Print("\r\n");
  if (!holds) ++failures;
}

static int reports;
static DISK_USERVALUE reportedValue;

static void DISK_CALL OnDeleted(const char* path, DISK_USERVALUE userValue) {
  (void)path;
  ++reports;
  reportedValue = userValue;
}

static int MakeFile(const char* path) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
  if (file == INVALID_HANDLE) return 0;
  CloseHandle(file);
  return 1;
}

static void CheckSizes(void) {
  const uint32_t total = DISK_GetDiskTotalSize('D');
  const uint32_t free = DISK_GetDiskFreeSize('D');
  Check(total > 0 && free <= total, "DISK_GetDiskTotalSize and DISK_GetDiskFreeSize of D");
  Check(DISK_GetDiskTotalSize(0) == 0, "DISK_GetDiskTotalSize of no drive is 0");
}

static void CheckTree(void) {
  Check(DISK_CreateDirectory("L:\\msvc-host\\day\\sub") == 1, "DISK_CreateDirectory");
  Check(DISK_IsDirectory("L:\\msvc-host\\day\\sub") == 1, "DISK_IsDirectory of what it made");
  Check(MakeFile("L:\\msvc-host\\day\\sub\\1.rec"), "a file written by the host");
  Check(DISK_IsEmptyFolder("L:\\msvc-host", 0) == 0, "DISK_IsEmptyFolder sees the file");
  Check(DISK_DestoryDirectory("L:\\msvc-host", OnDeleted, 0x5EED) == 1,
        "DISK_DestoryDirectory");
  Check(reports == 1 && reportedValue == 0x5EED, "one report, with the user value");
  Check(DISK_IsDirectory("L:\\msvc-host") == 0, "the tree is gone");
  Check(DISK_DestoryDirectory("L:\\", 0, 0) == 0, "a drive root is refused");
}

static void CheckManager(void) {
  const char letters[1] = {'D'};
  Check(DISK_Init(1, 800, 200, letters, 1) == 0, "DISK_Init of the per-key manager");
  Check(DISK_GetCurrentDiskTotal() == 1, "DISK_GetCurrentDiskTotal");
  Check(DISK_GetDiskKey() == 2801, "the first key is 2801");
  DISK_Done();
  Check(DISK_GetDiskKey() == -100, "no manager after DISK_Done");
}

/* The entry point: there is no C runtime to call a main. */
void __stdcall HostMain(void) {
  CheckSizes();
  CheckTree();
  CheckManager();
  Print(failures == 0 ? "msvc host: every check held\r\n" : "msvc host: a check failed\r\n");
  ExitProcess(failures == 0 ? 0 : 1);
}
