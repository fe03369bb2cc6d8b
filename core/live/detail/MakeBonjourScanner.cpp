#include "core/live/detail/Makers.h"

#include "core/live/discovery/CameraScanner.h"

namespace quarn::live::detail {

// The DNS-SD scanner is not built yet: no scanner.
std::unique_ptr<discovery::CameraScanner> makeBonjourScanner() { return nullptr; }

}  // namespace quarn::live::detail
