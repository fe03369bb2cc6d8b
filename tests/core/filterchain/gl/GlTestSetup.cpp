// Process set-up of the GL tests (software rendering, leak-checker suppressions).
#include "tests/support/GlTestSetup.h"
