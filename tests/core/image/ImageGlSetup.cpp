// Process set-up of the image tests, some of which build colorizers for OpenGL ES: Mesa renders
// in software, and the leak checker leaves Mesa's own libraries alone.
#include "tests/support/GlTestSetup.h"
