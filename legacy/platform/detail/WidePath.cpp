#include "legacy/platform/detail/WidePath.h"

#include <cerrno>

#include "legacy/platform/Utf.h"
#include "legacy/platform/detail/WideUtf8.h"

namespace VREX::detail {

bool narrowPath(const wchar_t* path, size_t limit, std::string& out) {
    if (path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const size_t needed = size_t{LengthWChartoUTF8Str(path)} + 1;
    // Refused, never cut: a cut path names another file, which would then be opened,
    // created, deleted or renamed in its place.
    if (needed > limit) {
        errno = ENAMETOOLONG;
        return false;
    }
    out.assign(needed, '\0');
    out.resize(wcstoutf8(&out[0], path, needed));
    return true;
}

std::wstring widePath(const std::string& path) {
    std::wstring wide(path.size(), L'\0');  // never more characters than bytes
    wide.resize(decodeUtf8Replacing(path.data(), path.size(), &wide[0]));
    return wide;
}

}  // namespace VREX::detail
