#pragma once
// The order in which the record writers store functions: the active functions that a record
// takes, in list order, except that a function whose owner (type and id) does not stand before
// it in the list comes after the rest, once its owner does. The owner need not be stored itself
// (it may be inactive or of a type the record does not take). A function whose owner is not in
// the list, or that is in a cycle of owners, is left out. The list itself is never reordered:
// records are written under the image's read lock while other readers walk the same list, so
// the waiting functions are set aside in this order instead of being moved. They are looked at
// again, pass after pass, for as long as a pass stores another, so a function whose owner
// waited too is still stored, behind it (list A owned by B, B owned by C, then C: C, B, A).

#include <vector>

class CMarkerBaseList;
class CMeasureFunc;

namespace measure_detail {

std::vector<CMeasureFunc*> OwnerFirstOrder(const CMarkerBaseList& list, bool (*taken)(unsigned int type));

}  // namespace measure_detail
