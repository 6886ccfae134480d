// Platform-private: COREDLL.dll of Windows CE as the board build calls it,
// declared here rather than through the desktop windows.h, which gives the
// kernel calls another calling convention and forms CE does not export.
//
// The calling convention of CE on x86 is __cdecl, the Windows API included:
// CE's own headers define __stdcall away (WINAPI is __cdecl there), and CE
// exports every call under its plain name. Of the desktop calls the backend
// uses, SetEvent and ResetEvent are not exports on CE but inline functions of
// its headers over EventModify; they are the same here. Only the calls of
// platform/win32/ce/coredll.def may be declared: the build links against an
// import library made from that list and nothing else.
//
// The C runtime functions the shared code calls (memcpy, strlen, fgetc,
// _wfopen, ...) are COREDLL exports as well, __cdecl everywhere; they come
// from the compiler's C headers, whose declarations CE shares.
#pragma once

#include <cstddef>
#include <cstdint>

using BOOL = int;
using BYTE = unsigned char;
using WORD = unsigned short;
using DWORD = unsigned long;
using UINT = unsigned int;
using HANDLE = void*;
using HINSTANCE = void*;
using HMODULE = void*;
using LPVOID = void*;

#define WINAPI __cdecl
#define PB_COREDLL extern "C" __declspec(dllimport)

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// Threads, events, waits and time.
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(LPVOID parameter);
inline constexpr DWORD CREATE_SUSPENDED = 0x4;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
// The second argument of EventModify.
inline constexpr DWORD EVENT_PULSE = 1;
inline constexpr DWORD EVENT_RESET = 2;
inline constexpr DWORD EVENT_SET = 3;

PB_COREDLL HANDLE WINAPI CreateThread(void* security, DWORD stack_bytes, LPTHREAD_START_ROUTINE routine,
                                      LPVOID parameter, DWORD flags, DWORD* thread_id);
PB_COREDLL DWORD WINAPI ResumeThread(HANDLE thread);
PB_COREDLL BOOL WINAPI TerminateThread(HANDLE thread, DWORD exit_code);
PB_COREDLL BOOL WINAPI CloseHandle(HANDLE object);
PB_COREDLL HANDLE WINAPI CreateEventW(void* security, BOOL manual_reset, BOOL signalled, const wchar_t* name);
PB_COREDLL BOOL WINAPI EventModify(HANDLE event, DWORD function);
PB_COREDLL DWORD WINAPI WaitForSingleObject(HANDLE object, DWORD timeout_ms);
PB_COREDLL void WINAPI Sleep(DWORD ms);
PB_COREDLL DWORD WINAPI GetTickCount();
inline BOOL SetEvent(HANDLE event) { return EventModify(event, EVENT_SET); }
inline BOOL ResetEvent(HANDLE event) { return EventModify(event, EVENT_RESET); }

// The library's own module: thread notifications are not wanted.
PB_COREDLL BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);

// The executable's name and the library's 8-bit text.
inline constexpr UINT CP_ACP = 0;
PB_COREDLL DWORD WINAPI GetModuleFileNameW(HMODULE module, wchar_t* name, DWORD size);
PB_COREDLL int WINAPI WideCharToMultiByte(UINT code_page, DWORD flags, const wchar_t* wide, int wide_chars,
                                          char* text, int text_bytes, const char* default_char,
                                          BOOL* used_default);
PB_COREDLL int WINAPI MultiByteToWideChar(UINT code_page, DWORD flags, const char* text, int text_bytes,
                                          wchar_t* wide, int wide_chars);

// The debug serial device.
inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD EV_RXCHAR = 0x1;
inline constexpr DWORD PURGE_TXABORT = 0x1;
inline constexpr DWORD PURGE_RXABORT = 0x2;
inline constexpr DWORD PURGE_TXCLEAR = 0x4;
inline constexpr DWORD PURGE_RXCLEAR = 0x8;
inline constexpr BYTE NOPARITY = 0;
inline constexpr BYTE EVENPARITY = 2;
inline constexpr BYTE ONESTOPBIT = 0;
inline constexpr BYTE TWOSTOPBITS = 2;
inline constexpr DWORD DTR_CONTROL_ENABLE = 1;
inline constexpr DWORD RTS_CONTROL_ENABLE = 1;

// The line settings record, 28 bytes, with its own length first.
struct DCB {
  DWORD DCBlength;
  DWORD BaudRate;
  DWORD fBinary : 1;
  DWORD fParity : 1;
  DWORD fOutxCtsFlow : 1;
  DWORD fOutxDsrFlow : 1;
  DWORD fDtrControl : 2;
  DWORD fDsrSensitivity : 1;
  DWORD fTXContinueOnXoff : 1;
  DWORD fOutX : 1;
  DWORD fInX : 1;
  DWORD fErrorChar : 1;
  DWORD fNull : 1;
  DWORD fRtsControl : 2;
  DWORD fAbortOnError : 1;
  DWORD fDummy2 : 17;
  WORD wReserved;
  WORD XonLim;
  WORD XoffLim;
  BYTE ByteSize;
  BYTE Parity;
  BYTE StopBits;
  char XonChar;
  char XoffChar;
  char ErrorChar;
  char EofChar;
  char EvtChar;
  WORD wReserved1;
};

struct COMMTIMEOUTS {
  DWORD ReadIntervalTimeout;
  DWORD ReadTotalTimeoutMultiplier;
  DWORD ReadTotalTimeoutConstant;
  DWORD WriteTotalTimeoutMultiplier;
  DWORD WriteTotalTimeoutConstant;
};

PB_COREDLL HANDLE WINAPI CreateFileW(const wchar_t* name, DWORD access, DWORD share, void* security,
                                     DWORD disposition, DWORD flags, HANDLE template_file);
PB_COREDLL BOOL WINAPI SetCommMask(HANDLE port, DWORD mask);
PB_COREDLL BOOL WINAPI SetupComm(HANDLE port, DWORD receive_bytes, DWORD transmit_bytes);
PB_COREDLL BOOL WINAPI PurgeComm(HANDLE port, DWORD flags);
PB_COREDLL BOOL WINAPI GetCommState(HANDLE port, DCB* settings);
PB_COREDLL BOOL WINAPI SetCommState(HANDLE port, DCB* settings);
PB_COREDLL BOOL WINAPI GetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);
PB_COREDLL BOOL WINAPI SetCommTimeouts(HANDLE port, COMMTIMEOUTS* timeouts);

// The DLL's entry point: reasons CE passes in its second argument.
inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
inline constexpr DWORD DLL_THREAD_ATTACH = 2;
inline constexpr DWORD DLL_THREAD_DETACH = 3;
