#pragma once

// The texts with which a case camera names its measuring ranges, as the range adapters read them.

#include <string>
#include <vector>

namespace quarn::live::remote::detail {

// The case numbers of a case-query result such as "3: 5 7 9": the whole numbers after the first
// ':' (or in the whole text without one), up to the first word that is not one. A result that
// begins with ':' throws std::system_error with generic code 102.
std::vector<int> caseNumbersOfQueryResult(std::string const& result);

// The part of a case id that begins with key ("ds", "ap" or "fi"), up to the next '_': "ds1"
// of "ds1_ap2_fi3_le4". Empty when the key does not occur or no '_' follows it.
std::string caseIdPart(std::string const& id, std::string const& key);

// The case number after the last '.' of an active-case text such as ".calib.ccase.7". Without
// a '.': std::system_error with generic code 102; a text that is no number
// throws std::invalid_argument, one too large for an int std::out_of_range.
int caseNumberOfActiveCase(std::string const& ccase);

}  // namespace quarn::live::remote::detail
