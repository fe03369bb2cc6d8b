// Process set-up of the CPU filter tests: the leak checker leaves the window libraries behind
// OpenCV's window alone (fontconfig and Qt keep process-wide caches that they never free), and
// glibc's list of locale folders made from LOCPATH, which it keeps for the process.

extern "C" char const* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libQt5Core.so\n"
           "leak:libQt5Gui.so\n"
           "leak:libQt5Widgets.so\n"
           "leak:__argz_add_sep\n";
}
