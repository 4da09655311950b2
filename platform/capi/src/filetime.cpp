/*
 * Converts between FILETIME tick counts (100 ns steps since 1601-01-01), Unix seconds, ASN1_TIME
 * and SYSTEMTIME, all in UTC. Dates go to and from a day count since 1970-01-01 through
 * daysFromCivil and civilFromDays. These count in 400-year eras of 146097 days, with each year
 * starting in March so that the leap day falls last. fromTicks and fileTimeTicks split and join
 * the 64-bit count across the two DWORD halves.
 */
#include "capi_core.h"

#include <openssl/asn1.h>

#include <ctime>

namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000LL;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Moving January and February into the previous year puts 29 February at the year's end;
    // 719468 is the day number of 1970-01-01 counted from 0000-03-01. Example: 1970-01-01 gives y
    // 1969, era 4, yoe 369, doy 306 and doe 135080, so 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Subtracting 399 first makes the division round down for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d)
{
    // Undoes daysFromCivil. Subtracting 146096 before dividing floors the era for days before
    // 0000-03-01, and the month is mapped back from March-first numbering before the year is
    // corrected.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}

// Used only to check the day of a SYSTEMTIME.
bool leapYear(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

FILETIME fromTicks(int64_t ticks)
{
    FILETIME ft;
    // A negative count keeps its two's-complement bits, so the high half gets its top bit set.
    ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    return ft;
}

}  // namespace

namespace capi {

int64_t fileTimeTicks(const FILETIME& ft)
{
    return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

FILETIME fileTimeFromUnix(int64_t seconds)
{
    return fromTicks(seconds * kTicksPerSecond + kUnixEpochTicks);
}

bool asn1TimeToFileTime(const ASN1_TIME* time, FILETIME* out)
{
    struct tm tm = {};
    // ASN1_TIME_to_tm gives UTC fields with years counted from 1900 and months from 0, hence the
    // +1900 and +1 below.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return false;
    const int64_t days =
        daysFromCivil(tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday));
    *out = fileTimeFromUnix(days * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec);
    return true;
}

}  // namespace capi

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (!fileTime || !systemTime)
        return capi::fail(ERROR_INVALID_PARAMETER);
    const int64_t ticks = capi::fileTimeTicks(*fileTime);
    // A count with its top bit set is negative as int64_t and is rejected.
    if (ticks < 0)
        return capi::fail(ERROR_INVALID_PARAMETER);
    const int64_t unixTicks = ticks - kUnixEpochTicks;
    int64_t seconds = unixTicks / kTicksPerSecond;
    int64_t rest = unixTicks % kTicksPerSecond;
    // Division truncates toward zero, so before 1970 the remainder is negative; borrowing one
    // second, and below one day, gives floor division. Example: ticks 0 (1601-01-01) gives seconds
    // -11644473600, days -134774 and secOfDay 0.
    if (rest < 0) {
        rest += kTicksPerSecond;
        --seconds;
    }
    int64_t days = seconds / 86400;
    int64_t secOfDay = seconds % 86400;
    if (secOfDay < 0) {
        secOfDay += 86400;
        --days;
    }
    int64_t y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    // 30827 is the last year accepted, the same bound SystemTimeToFileTime checks.
    if (y > 30827)
        return capi::fail(ERROR_INVALID_PARAMETER);
    systemTime->wYear = static_cast<WORD>(y);
    systemTime->wMonth = static_cast<WORD>(m);
    systemTime->wDay = static_cast<WORD>(d);
    // Adding 11 keeps the value non-negative and maps day 0 to 4, with Sunday as 0. Example: for
    // 1601-01-01, -134774 % 7 is -3, and (-3 + 11) % 7 = 1, a Monday.
    systemTime->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    systemTime->wHour = static_cast<WORD>(secOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secOfDay % 60);
    // One millisecond is 10000 ticks.
    systemTime->wMilliseconds = static_cast<WORD>(rest / 10000);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME fileTime)
{
    if (!st || !fileTime)
        return capi::fail(ERROR_INVALID_PARAMETER);
    static const unsigned monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // wDayOfWeek is neither read nor checked; the year range matches what FileTimeToSystemTime
    // returns and keeps the tick count non-negative.
    if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wHour > 23
        || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999)
        return capi::fail(ERROR_INVALID_PARAMETER);
    // Example: February 2024 allows 29 days, February 1900 only 28.
    const unsigned maxDay = monthDays[st->wMonth - 1] + (st->wMonth == 2 && leapYear(st->wYear) ? 1 : 0);
    if (st->wDay > maxDay)
        return capi::fail(ERROR_INVALID_PARAMETER);
    const int64_t days = daysFromCivil(st->wYear, st->wMonth, st->wDay);
    const int64_t seconds = days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond;
    *fileTime = fromTicks(seconds * kTicksPerSecond + kUnixEpochTicks + st->wMilliseconds * 10000LL);
    return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME fileTime)
{
    if (!fileTime)
        return;
    struct timespec now;
    // tv_nsec / 100 turns nanoseconds into ticks; a null fileTime is ignored without setting an
    // error.
    clock_gettime(CLOCK_REALTIME, &now);
    *fileTime = fromTicks(static_cast<int64_t>(now.tv_sec) * kTicksPerSecond + kUnixEpochTicks + now.tv_nsec / 100);
}
