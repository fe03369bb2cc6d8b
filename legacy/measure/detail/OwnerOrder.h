#pragma once
// The order in which the record writers store functions: the active functions that a record
// takes, each behind its owner (a function's owner type and id), in list order otherwise. A
// function whose owner is not stored (absent, inactive, not taken, or in a cycle of owners) is
// left out and logged once. The list itself is never reordered.

#include <vector>

class CMarkerBaseList;
class CMeasureFunc;

namespace measure_detail {

std::vector<CMeasureFunc*> OwnerFirstOrder(const CMarkerBaseList& list, bool (*taken)(unsigned int type),
                                           const char* writer);

}  // namespace measure_detail
