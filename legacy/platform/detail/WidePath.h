#pragma once

// Conversion of the older library's wide paths (32-bit code points) to the
// UTF-8 the platform takes.

#include <cstddef>
#include <string>

namespace VREX::detail {

// The largest UTF-8 path, terminator included, that the file calls pass on.
constexpr size_t kPathBufferSize = 4096;
// The same for the calls whose buffers hold 1024 bytes.
constexpr size_t kShortPathBufferSize = 1024;

// Converts `path` (lenient) into `out`. Fails with errno EINVAL for a null
// path and ENAMETOOLONG when its UTF-8 and a terminator exceed `limit` bytes:
// a path is never cut.
bool narrowPath(const wchar_t* path, size_t limit, std::string& out);

// The wide form of a UTF-8 path from the platform; bytes that are not UTF-8
// become U+FFFD.
std::wstring widePath(const std::string& path);

}  // namespace VREX::detail
