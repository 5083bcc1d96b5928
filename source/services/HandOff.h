#pragma once

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>

namespace Quendral::HandOff
{
// Everything the settings pages and the manual hand to the system passes this allow-list first:
// an https address that isValidHttpsUrl accepts, a strictly formed mailto address, or the manual's
// own file (as its path or its file:/// address). The result is the one argument xdg-open gets, or
// empty when the target is refused.
juce::String allowedTarget (const juce::String& target, const juce::File& manualFile);

// "mailto:" and one address of letters, digits and . _ + - before the @ and a DNS name after it;
// no query, no second address, at most 254 characters.
bool isValidMailto (const juce::String& text);

// The maker's web site, chosen at build time (a placeholder that never resolves by default).
juce::String makerSiteUrl();

// One started opener, polled from the message thread.
class Process
{
public:
    virtual ~Process() = default;
    virtual bool isRunning() = 0;
    virtual int getExitCode() = 0;
};

// The machine's side of a hand-off; tests put a recording fake in its place.
class System
{
public:
    virtual ~System() = default;
    virtual bool hasOpener() = 0; // xdg-open on the PATH
    // Starts "xdg-open <target>" without a shell; null when it could not be started.
    virtual std::unique_ptr<Process> startOpener (const juce::String& target) = 0;
    virtual double nowSeconds() = 0;
};

// The real machine: xdg-open through the no-shell launcher; openers that outlive their watch are
// kept and reaped so that none lingers as a zombie. Process-wide.
System& systemOpener();

// Tries targets in order until one opens. An opener that cannot start, or that exits with a
// non-zero code within the grace period, counts as a failure and the next target is tried; one
// still running after it, or ending with 0, counts as opened. Refused targets never reach the
// system. Polled by its own timer, so the message thread never waits. Message thread.
class Chain : private juce::Timer
{
public:
    enum class Outcome
    {
        opened,   // index names the target that opened
        noOpener, // xdg-open is not installed
        failed,   // every target failed; exitCode is the last opener's
        refused   // no target passed the allow-list
    };

    struct Result
    {
        Outcome outcome = Outcome::failed;
        int index = -1;
        int exitCode = 0;
    };

    explicit Chain (System& system);
    ~Chain() override;

    // Starts over with new targets (a chain in progress is abandoned); manualFile is the one file the
    // allow-list lets through. done is called once, possibly before start returns.
    void start (juce::StringArray targets, juce::File manualFile, std::function<void (Result)> done);
    bool isBusy() const noexcept { return process != nullptr; }

    // One look at the running opener; the timer calls it, tests call it directly.
    void poll();

    static constexpr double graceSeconds = 2.0;
    static constexpr int pollMilliseconds = 100;

private:
    void tryNext();
    void finish (Result result);
    void timerCallback() override;

    System& system;
    juce::File manualFile;
    juce::StringArray targets;
    std::function<void (Result)> onDone;
    std::unique_ptr<Process> process;
    int next = 0;
    int current = -1;
    int lastExitCode = 0;
    bool anyAllowed = false;
    double startedAt = 0.0;

    JUCE_DECLARE_NON_COPYABLE (Chain)
};
} // namespace Quendral::HandOff
