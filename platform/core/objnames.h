// Names of events and mutexes: one namespace per process, as the handles
// that carry them. Internal to platform_core.
#pragma once

#include <memory>
#include <string>

#include "handles.h"

namespace core {

// Under the names lock: the live object of that name, or null.
std::shared_ptr<Object> FindNamed(const std::wstring& name);
void AddNamed(const std::wstring& name, const std::shared_ptr<Object>& object);
std::mutex& NamesLock();

}  // namespace core
