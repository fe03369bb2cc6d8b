#pragma once

// The logger capture is shared by every filter area: tests/support/LogCapture.h.

#include "tests/support/LogCapture.h"
