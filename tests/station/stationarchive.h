#pragma once
// The archive's own forms as the station's tests read them: FILETIME instants and name fields.

#include "archive/archiverecords.h"
#include "win32/filetime.h"

#include <QString>

namespace stationtest {

// A FILETIME as ms since the epoch.
inline double fileTimeToMs(qint64 ft)
{
    return double(ft - qint64(nyx::win32::kUnixEpochFileTime)) / 10000.0;
}

// The text of a name field of the archive's records (zero-terminated or filling the field).
inline QString fieldText(const WCHAR *field)
{
    int n = 0;
    while (n < nyx::archive::kNameUnits && field[n])
        ++n;
    return QString::fromUtf16(field, n);
}

} // namespace stationtest
