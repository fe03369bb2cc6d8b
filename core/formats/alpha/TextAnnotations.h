#pragma once

// The text annotations of an image (label and value pairs) in the block form the image's
// text-comment part keeps: a 12-byte header (the byte-order word 53, format 1, the pair count,
// the line length 100, four zero bytes), then three resource-text lines per pair
// (".N index", ".N.label unicode "...", ".N.value unicode "..."), zeros to a multiple of 4.
// Characters from U+0080 up are written as backslash escapes of four hexadecimal digits (a
// character above U+FFFF as the escapes of its surrogate pair), a backslash as two.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "quarn/tools/Span.h"

namespace quarn::formats::alpha {

using TextAnnotation = std::pair<std::string, std::string>;  // label, value

// Refuses, with std::invalid_argument "Field {} contains invalid character: " and the
// character, a newline (as backslash-n), a double quote or a NUL (as backslash-x00) in any label
// or value.
void checkInvalidTextAnnotations(quarn::span<TextAnnotation const> annotations);

// The block of the pairs, in order; the field check above, then std::invalid_argument "Too
// many text comments" for more than 65535 pairs. Text that is not UTF-8 is written with
// U+FFFD in place of the bad bytes.
std::vector<std::uint8_t> writeTextAnnotationBlock(quarn::span<TextAnnotation const> annotations);

// The pairs of a block (empty for an empty block). Lines that do not parse are skipped.
// Errors: std::invalid_argument "Too many elements" for a block under 12 bytes;
// std::out_of_range for an index that is not a decimal number below 65535 (the header's pair
// count only reserves room), a label or value line of a pair no index line made, or a path
// without its third part;
// std::logic_error "Bad variant access" for a label or value that is not text (a label or value
// line without a value field holds the parser's integer 0).
std::vector<TextAnnotation> readTextAnnotationBlock(quarn::span<std::uint8_t const> block);

}  // namespace quarn::formats::alpha
