// Process set-up of the GL filter tests (software rendering, leak-checker suppressions).
#include "tests/support/GlTestSetup.h"
