// Moved to detail/BlockPool.h, which only .cpp files include; kept until its last users switch.
#pragma once
#include "detail/BlockPool.h"
