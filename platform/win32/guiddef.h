#pragma once
// GUID with the Windows memory layout (Data1..Data3 little-endian, as on x86), its comparisons and
// hash: the Win32 basics that COM and the RPC UUID functions both build on.

#include "win32/win32types.h"

#include <cstdint>
#include <cstring>
#include <functional>

struct GUID
{
    std::uint32_t Data1;
    std::uint16_t Data2;
    std::uint16_t Data3;
    std::uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16, "GUID has the Windows size");

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID &;
using REFIID = const IID &;
using REFCLSID = const CLSID &;

inline bool operator==(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator!=(const GUID &a, const GUID &b)
{
    return !(a == b);
}
inline bool operator<(const GUID &a, const GUID &b)
{
    return std::memcmp(&a, &b, sizeof(GUID)) < 0;
}
inline bool IsEqualGUID(REFGUID a, REFGUID b)
{
    return a == b;
}

constexpr GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace std {
template <> struct hash<GUID>
{
    size_t operator()(const GUID &g) const noexcept
    {
        std::uint64_t a, b;
        std::memcpy(&a, &g, 8);
        std::memcpy(&b, reinterpret_cast<const char *>(&g) + 8, 8);
        return std::hash<std::uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ULL));
    }
};
} // namespace std
