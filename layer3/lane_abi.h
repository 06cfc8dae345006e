// Included by the units that pass vectors of four doubles between inlined helpers: the way a
// baseline build would pass or return such a vector between functions never matters there,
// so the compilers' warning about it is silenced for the rest of the unit. clang warns at
// every call all the same, inlined or not; a call that really mixed an AVX function with a
// baseline one would be an error there.
#pragma once

#if defined(__clang__)
#if __has_warning("-Wpsabi")
#pragma clang diagnostic ignored "-Wpsabi"
#endif
#elif defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif
