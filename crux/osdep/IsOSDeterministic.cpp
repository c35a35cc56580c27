#include "crux/osdep/IsOSDeterministic.h"

namespace zv {
namespace crux {
namespace osdep {

bool IsOSDeterministic() { return false; }

} // namespace osdep
} // namespace crux
} // namespace zv
