// Whether places are asked for (--where): diagnostics then carry their place
// and warnings are given, and input streams keep what places need of bytes
// that they cannot read again. Set once, before anything is composed.
#pragma once

inline bool kel_locating = false;
