// Pins the whole process (every thread it has now, and so every thread started later) to one CPU:
// the first CPU in the calling thread's allowed set.
#pragma once

#include "platform/error/error.h"

namespace zt::runtime {

Error PinToOneCpu();

}  // namespace zt::runtime
