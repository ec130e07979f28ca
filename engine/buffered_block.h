// The common blocks <@?g name@> and <@?s name value@>, run at once when they
// lie whole in the input's buffer.
#pragma once

#include "tape.h"

// Right after a block's opening tag: runs the block and returns true when it
// is one of those, whole in the buffer; else reads nothing and returns false.
bool kel_compose_buffered_block(kel_in_stream& in, kel_out_stream& out, kel_tape& tape);
