#include "crux/osdep/CriticalSection.h"

#include "crux/osdep/UnixCriticalSection.h"

namespace zv {
namespace crux {
namespace osdep {

CriticalSection::CriticalSection() : impl_(new UnixCriticalSection) {}

CriticalSection::~CriticalSection() { delete impl_; }

void CriticalSection::enter() const { impl_->enter(); }

bool CriticalSection::tryEnter() const { return impl_->tryEnter(); }

void CriticalSection::leave() const { impl_->leave(); }

bool CriticalSection::inOwningThread() const { return impl_->inOwningThread(); }

} // namespace osdep
} // namespace crux
} // namespace zv
