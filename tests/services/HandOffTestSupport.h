#pragma once

#include "services/HandOff.h"

#include <deque>

namespace quendral::test
{
// A machine whose opener is scripted: each start takes the next scripted exit (or "keeps running"),
// and every target that reached it is recorded.
class RecordingSystem : public Quendral::HandOff::System
{
public:
    static constexpr int keepsRunning = -1;

    bool opener = true;
    std::deque<int> exits; // one per start; empty means keepsRunning
    bool startFails = false;
    juce::StringArray received;
    double now = 0.0;

    bool hasOpener() override { return opener; }

    std::unique_ptr<Quendral::HandOff::Process> startOpener (const juce::String& target) override
    {
        received.add (target);

        if (startFails)
            return nullptr;

        const int exit = exits.empty() ? keepsRunning : exits.front();

        if (!exits.empty())
            exits.pop_front();

        return std::make_unique<Scripted> (exit);
    }

    double nowSeconds() override { return now; }

private:
    struct Scripted : Quendral::HandOff::Process
    {
        explicit Scripted (int e) : exit (e) {}
        bool isRunning() override { return exit == keepsRunning; }
        int getExitCode() override { return exit; }
        int exit;
    };
};
} // namespace quendral::test
