/*
 * Keeps one process-wide meter, null until kel_use_work_meter sets one.
 */
#include "work_meter.h"

namespace kel_detail {
kel_work_meter active_work_meter = nullptr;
}

void kel_use_work_meter(kel_work_meter meter) { kel_detail::active_work_meter = meter; }
