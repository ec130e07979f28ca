// The byte streams the engine composes from and into.
#pragma once

#include "in_stream.h"
#include "out_stream.h"
