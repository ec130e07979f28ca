// What the processor offers beyond the build's baseline, for the loops that
// pick a wider form of themselves at run time.
#pragma once

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// Taken while static objects are made, so the detection is run first.
inline const bool kel_has_avx2 = (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
#endif
