#pragma once
// The basic result codes and records that every stand-in shares (device results, rectangles,
// points), with their documented values, so that one file can use several stand-ins.
#include <cstdint>

namespace platform {

using HRESULT = int32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using BOOL = int32_t;
using ULONG = uint32_t;

constexpr HRESULT MakeHr(uint32_t v) { return static_cast<HRESULT>(v); }
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_FAIL = MakeHr(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = MakeHr(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = MakeHr(0x80070057u);
constexpr inline bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr inline bool FAILED(HRESULT hr) { return hr < 0; }

struct RECT {
  int32_t left, top, right, bottom;
};
struct POINT {
  int32_t x, y;
};

}  // namespace platform
