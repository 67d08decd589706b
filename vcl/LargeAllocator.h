// Moved to detail/LargeAllocator.h, which only .cpp files include; kept until its last users switch.
#pragma once
#include "detail/LargeAllocator.h"
