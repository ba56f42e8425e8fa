// The calls of the Win32 serial API that the serial control makes, in one table, so that a
// test build can put a misbehaving driver in their place inside the real program. The table
// of the shipped program is the system's own functions, nothing else.
#pragma once

#include "platform/win32/win32_desktop.h"

namespace vantrel::win32 {

struct SerialApi {
    HANDLE(WINAPI* createFile)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
    BOOL(WINAPI* closeHandle)(HANDLE);
    BOOL(WINAPI* setCommState)(HANDLE, LPDCB);
    BOOL(WINAPI* setCommTimeouts)(HANDLE, LPCOMMTIMEOUTS);
    BOOL(WINAPI* purgeComm)(HANDLE, DWORD);
    BOOL(WINAPI* readFile)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* writeFile)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL(WINAPI* getOverlappedResult)(HANDLE, LPOVERLAPPED, LPDWORD, BOOL);
    BOOL(WINAPI* cancelIoEx)(HANDLE, LPOVERLAPPED);
    BOOL(WINAPI* clearCommError)(HANDLE, LPDWORD, LPCOMSTAT);
    BOOL(WINAPI* getCommModemStatus)(HANDLE, LPDWORD);
};

// CreateFileA, CloseHandle, SetCommState... as the system has them.
const SerialApi& SystemSerialApi();

}  // namespace vantrel::win32
