// The module's only export.
#include "plugin/function_registry.h"
#include "plugin/host_interface.h"

#if defined(_WIN32)
#define QORB_EXPORT __declspec(dllexport)
#else
#define QORB_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QORB_EXPORT std::int32_t QORB_CDECL RegisterTdxFunc(CalcFuncEntry** slot) {
    if (*slot != nullptr) {
        return 0;
    }
    // The host only reads the table; it is const in our static data.
    *slot = const_cast<CalcFuncEntry*>(qorb::detail::FunctionTable());
    return 1;
}
