// The WinINet subset the program calls for downloads, served on Linux by the inet library over libcurl.
// Names, arguments and results are those of Windows. Differences: InternetOpenUrlW fetches the whole body before
// it returns (connect timeout 10 s, whole transfer 30 s, at most 10 s without a byte moving, at most 1,000 header
// lines) and fails when the HTTP status is not 2xx, so a handle it returns always holds a body; only http and https
// addresses are opened, redirects stay on them. libcurl is loaded on the first InternetOpenUrlW; when it cannot
// be, the call fails with ERROR_INTERNET_INTERNAL_ERROR.
#pragma once

#include "windows.h"

typedef void* HINTERNET;
typedef WORD INTERNET_PORT;

#define INTERNET_OPEN_TYPE_PRECONFIG 0
#define INTERNET_OPEN_TYPE_DIRECT 1
#define INTERNET_OPEN_TYPE_PROXY 3

#define INTERNET_FLAG_RELOAD 0x80000000
#define INTERNET_FLAG_NO_CACHE_WRITE 0x04000000
#define INTERNET_FLAG_PASSIVE 0x08000000
#define INTERNET_FLAG_NO_AUTO_REDIRECT 0x00200000
#define INTERNET_FLAG_NO_COOKIES 0x00080000
#define INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTP 0x00008000
#define INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS 0x00004000
#define INTERNET_FLAG_NO_UI 0x00000200

#define ERROR_INTERNET_INTERNAL_ERROR 12004L
#define ERROR_INTERNET_INVALID_URL 12005L
#define ERROR_INTERNET_UNRECOGNIZED_SCHEME 12006L
#define ERROR_INTERNET_CONNECTION_ABORTED 12030L
#define ERROR_INTERNET_CONNECTION_RESET 12031L
#define ERROR_HTTP_INVALID_SERVER_RESPONSE 12152L

// A session handle; lpszAgent is sent as the User-Agent of every request opened on it.
HINTERNET InternetOpenW(LPCWSTR lpszAgent, DWORD dwAccessType, LPCWSTR lpszProxy, LPCWSTR lpszProxyBypass,
                        DWORD dwFlags);
// Fetches lpszUrl; lpszHeaders (dwHeadersLength characters, or up to its terminator when -1L) are added to the
// request. Fails with ERROR_HTTP_INVALID_SERVER_RESPONSE when the status is not 2xx, ERROR_INTERNET_TIMEOUT,
// ERROR_INTERNET_CANNOT_CONNECT, ERROR_INTERNET_NAME_NOT_RESOLVED, ERROR_INTERNET_UNRECOGNIZED_SCHEME.
HINTERNET InternetOpenUrlW(HINTERNET hInternet, LPCWSTR lpszUrl, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                           DWORD dwFlags, ULONG_PTR dwContext);
// Copies the next bytes of the body; fills the buffer unless the body ends first; 0 bytes read at the end.
BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead);
BOOL InternetCloseHandle(HINTERNET hInternet);
