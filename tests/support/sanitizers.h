// Whether this build runs under AddressSanitizer, which reserves terabytes of
// address space for its shadow memory: a limit on the address space then
// leaves it no room at all, so tests of exhausted memory cannot run.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kel_under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kel_under_address_sanitizer = true;
#else
inline constexpr bool kel_under_address_sanitizer = false;
#endif
#else
inline constexpr bool kel_under_address_sanitizer = false;
#endif
