// The binary interface the charting host relies on: the table-function
// signature, the packed table row, and the one export.
#pragma once

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define QORB_CDECL __attribute__((cdecl))
#elif defined(_MSC_VER) && defined(_M_IX86)
#define QORB_CDECL __cdecl
#else
#define QORB_CDECL
#endif

extern "C" {

// One table function: dataLen bars, an output series to fill and three input
// series that are only read. The host reads no return value.
using CalcFunc = void(QORB_CDECL*)(std::int32_t dataLen, float* out, float* inA, float* inB,
                                   float* inC);

#pragma pack(push, 1)
// One row of the table the host walks: no filler between the two fields.
struct CalcFuncEntry {
    std::uint16_t number;
    CalcFunc function;
};
#pragma pack(pop)

// The host reads the row layout byte by byte; it must be 2 + a pointer on every target.
static_assert(sizeof(CalcFuncEntry) == 2 + sizeof(void*));

// Stores the table's address into *slot when it holds null and returns 1;
// leaves a filled slot alone and returns 0.
std::int32_t QORB_CDECL RegisterTdxFunc(CalcFuncEntry** slot);

}  // extern "C"
