/*
 * Opens a URL by downloading the whole response at once and then serves reads from memory.
 * InternetOpenUrlW hands out a Request only after fetch has succeeded. InternetReadFile just
 * copies from that Request's body and advances its position, never touching the network.
 */
#include "inet_internal.h"

#include <algorithm>
#include <cstring>

using namespace inet;

namespace {

// Header lines separated by CR LF, empty lines dropped.
std::vector<std::string> headerLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        // A lone CR, a lone LF or a CR LF pair each end a line; the empty piece between CR and LF
        // is skipped.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace

HINTERNET InternetOpenUrlW(HINTERNET hInternet, LPCWSTR lpszUrl, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                           DWORD dwFlags, ULONG_PTR /*dwContext*/)
{
    auto* session = static_cast<Session*>(lookUp(hInternet, HandleKind::Session));
    if (!session) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!lpszUrl || !*lpszUrl) {
        SetLastError(ERROR_INTERNET_INVALID_URL);
        return nullptr;
    }
    // DWORD(-1) means the headers run up to their terminator.
    const long headersLength = dwHeadersLength == DWORD(-1) ? -1 : long(dwHeadersLength);
    const std::vector<std::string> headers = headerLines(toUtf8(lpszHeaders, headersLength));
    auto* request = new Request;
    if (!fetch(*session, toUtf8(lpszUrl), headers, dwFlags, &request->body)) {
        // fetch has already set the last error.
        delete request;
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    return track(request);
}

BOOL InternetReadFile(HINTERNET hFile, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead, LPDWORD lpdwNumberOfBytesRead)
{
    auto* request = static_cast<Request*>(lookUp(hFile, HandleKind::Request));
    if (!request || !lpdwNumberOfBytesRead || (!lpBuffer && dwNumberOfBytesToRead)) {
        SetLastError(request ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // For example a 100-byte body at position 80 and a 64-byte request copy 20 bytes; the next
    // call reads 0 and still returns TRUE, which marks the end.
    const size_t n = std::min<size_t>(dwNumberOfBytesToRead, request->body.size() - request->position);
    if (n)
        std::memcpy(lpBuffer, request->body.data() + request->position, n);
    request->position += n;
    *lpdwNumberOfBytesRead = DWORD(n);
    return TRUE;
}
