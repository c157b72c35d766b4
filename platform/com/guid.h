#pragma once
// GUIDs for COM: their text forms and their QUuid counterparts.

#include "win32/guiddef.h"
#include "win32/winerror.h"

#include <QUuid>

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR *;
using LPCOLESTR = const OLECHAR *;

// Strict: only the braced form "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"; CO_E_CLASSSTRING otherwise.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID *clsid);
HRESULT IIDFromString(LPCOLESTR text, IID *iid);
// Writes the braced form (38 units plus NUL); returns the units written with the NUL, 0 if too small.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int capacity);

namespace nyx::com {
QUuid toQUuid(const GUID &guid);
GUID fromQUuid(const QUuid &uuid);
// The braced upper-case text, as Windows prints it.
QString toString(const GUID &guid);
// Parses the braced form; false for anything else.
bool parseGuid(const QString &text, GUID *guid);
} // namespace nyx::com
