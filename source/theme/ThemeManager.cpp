#include "theme/ThemeManager.h"

namespace QuenTheme
{
Manager::Manager() = default;
Manager::~Manager() = default;

std::shared_ptr<Manager> Manager::getShared()
{
    struct Holder
    {
        juce::SpinLock lock;
        std::weak_ptr<Manager> manager;
    };
    static Holder holder;

    const juce::SpinLock::ScopedLockType scoped (holder.lock);
    if (auto existing = holder.manager.lock())
        return existing;

    auto created = std::make_shared<Manager>();
    holder.manager = created;
    return created;
}

juce::String recallCapture() { return {}; }
void recallApply (const juce::String&) {}
} // namespace QuenTheme
