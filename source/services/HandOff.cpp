/*
 * Filters targets through an allow-list and tries the permitted ones in turn with an external
 * opener. Chain takes the list in start, tryNext starts the next opener it can, and the timer
 * calls poll until that opener exits or outlasts the grace period. A failing exit leads back to
 * tryNext, and finish reports the result. System and Process stand between Chain and the child
 * processes, which RealSystem keeps in its own list.
 */
#include "services/HandOff.h"

#include "services/BrowserLauncher.h"
#include "services/HttpsUrl.h"
#include "services/ManualFile.h"

#ifndef QUENDRAL_MAKER_SITE
#error "QUENDRAL_MAKER_SITE must name the maker's web site (set by the build)"
#endif

#include <algorithm>
#include <vector>

namespace Quendral::HandOff
{
namespace
{
// At least two labels are needed, so "localhost" is refused while "a.b" passes.
bool isDnsName (const juce::String& host)
{
    const auto labels = juce::StringArray::fromTokens (host, ".", {});

    if (labels.size() < 2 || host.endsWithChar ('.'))
        return false;

    for (const auto& label : labels)
        if (label.isEmpty() || label.length() > 63 || label.startsWithChar ('-') ||
            label.endsWithChar ('-') ||
            !label.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-"))
            return false;

    return true;
}

class ChildOpener final : public Process
{
public:
    explicit ChildOpener (std::shared_ptr<juce::ChildProcess> p) : child (std::move (p)) {}
    bool isRunning() override { return child->isRunning(); }
    int getExitCode() override { return (int) child->getExitCode(); }

private:
    // Shared with RealSystem's list, so dropping this object ends the watching but not the
    // program.
    std::shared_ptr<juce::ChildProcess> child;
};

class RealSystem final : public System
{
public:
    bool hasOpener() override { return QuenUpdate::isProgramOnPath ("xdg-open"); }

    std::unique_ptr<Process> startOpener (const juce::String& target) override
    {
        // Openers nobody watches any more are waited for once they end.
        children.erase (std::remove_if (children.begin(), children.end(),
                                        [] (const auto& c) { return c.use_count() == 1 && !c->isRunning(); }),
                        children.end());

        std::shared_ptr<juce::ChildProcess> child = QuenUpdate::startWithoutShell ({ "xdg-open", target });

        if (child == nullptr)
            return nullptr;

        // A use count of 1 later shows that only this list still holds the child, which lets the
        // clean-up above drop it once it has ended.
        children.push_back (child);
        return std::make_unique<ChildOpener> (child);
    }

    double nowSeconds() override { return juce::Time::getMillisecondCounterHiRes() * 0.001; }

private:
    std::vector<std::shared_ptr<juce::ChildProcess>> children;
};
} // namespace

bool isValidMailto (const juce::String& text)
{
    // The limit counts the seven characters of "mailto:", which leaves 247 for the address.
    if (!text.startsWith ("mailto:") || text.length() > 254)
        return false;

    const auto address = text.substring (7);
    const int at = address.indexOfChar ('@');

    // Refuses a missing @ (-1), an empty local part (0) and a second @.
    if (at <= 0 || at > 64 || address.lastIndexOfChar ('@') != at)
        return false;

    const auto local = address.substring (0, at);
    return local.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._+-") &&
           !local.startsWithChar ('.') && !local.startsWithChar ('-') &&
           isDnsName (address.substring (at + 1));
}

juce::String allowedTarget (const juce::String& target, const juce::File& manualFile)
{
    if (target.startsWith ("https://"))
        return QuenUpdate::isValidHttpsUrl (target) ? target : juce::String();

    if (target.startsWith ("mailto:"))
        return isValidMailto (target) ? target : juce::String();

    // The manual is the only file that leaves: by its absolute path or its own file:/// address.
    if (manualFile != juce::File() && manualFile.existsAsFile() &&
        (target == manualFile.getFullPathName() || target == Manual::toFileUrl (manualFile)))
        return target;

    return {};
}

juce::String makerSiteUrl()
{
    return QUENDRAL_MAKER_SITE;
}

System& systemOpener()
{
    static RealSystem system;
    return system;
}

Chain::Chain (System& s) : system (s) {}

Chain::~Chain()
{
    stopTimer();
}

// An abandoned chain reports nothing: its callback is replaced without being called.
void Chain::start (juce::StringArray newTargets, juce::File manual, std::function<void (Result)> done)
{
    manualFile = std::move (manual);
    stopTimer();
    process.reset();
    targets = std::move (newTargets);
    onDone = std::move (done);
    next = 0;
    current = -1;
    lastExitCode = 0;
    anyAllowed = false;
    tryNext();
}

void Chain::tryNext()
{
    while (next < targets.size())
    {
        // current keeps the index for the result while next already points past it: if target 0 is
        // refused and target 1 opens, the reported index is 1.
        current = next++;
        const auto target = allowedTarget (targets[current], manualFile);

        if (target.isEmpty())
            continue;

        anyAllowed = true;

        // Asked only after a target has passed the allow-list, so a list with no permitted target
        // ends as refused even on a machine without an opener.
        if (!system.hasOpener())
            return finish ({ Outcome::noOpener, -1, 0 });

        process = system.startOpener (target);

        if (process == nullptr)
        {
            lastExitCode = -1;
            continue;
        }

        startedAt = system.nowSeconds();
        startTimer (pollMilliseconds);
        return;
    }

    finish ({ anyAllowed ? Outcome::failed : Outcome::refused, -1, lastExitCode });
}

void Chain::poll()
{
    if (process == nullptr)
        return;

    if (process->isRunning())
    {
        // Still up after the grace period: a browser took the target.
        if (system.nowSeconds() - startedAt >= graceSeconds)
        {
            // An opener started at 10.0 s gets here at the first poll from 12.0 s on.
            process.reset();
            finish ({ Outcome::opened, current, 0 });
        }

        return;
    }

    const int code = process->getExitCode();
    process.reset();

    if (code == 0)
        return finish ({ Outcome::opened, current, 0 });

    lastExitCode = code;
    // tryNext starts the timer again if another opener comes up.
    stopTimer();
    tryNext();
}

void Chain::finish (Result result)
{
    stopTimer();
    process.reset();

    // The callback is moved into a local, and the timer and process are cleared before it runs, so
    // it can call start on this same chain without replacing the function that is executing.
    if (auto done = std::move (onDone))
        done (result);
}

void Chain::timerCallback()
{
    poll();
}
} // namespace Quendral::HandOff
