#pragma once
// How much a node's name is like a wanted name, for finding misspelt names.

namespace VREX {
namespace detail {

// 95 when the two are equal but for case; otherwise the characters of the shorter text
// (its terminating zero included) found in order in the longer one, each within a window of
// positions, as a share of the longer text's length: 0 to 100.
unsigned int NameLikeness(const char* name, const char* wanted);

}  // namespace detail
}  // namespace VREX
