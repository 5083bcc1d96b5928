#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace Quendral
{
// A process-wide object that lives while someone holds a share and is made anew after the last share
// goes. The spin lock guards only the weak reference.
template <typename Type> std::shared_ptr<Type> getOrMakeShared()
{
    static juce::SpinLock lock;
    static std::weak_ptr<Type> current;

    const juce::SpinLock::ScopedLockType hold (lock);

    if (auto existing = current.lock())
        return existing;

    auto made = std::make_shared<Type>();
    current = made;
    return made;
}
} // namespace Quendral
