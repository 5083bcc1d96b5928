/*
 * Writes a fixed FLAC byte sequence to disk, loads it through a SampleLoadService and expects the
 * decode error instead of sample data. The result arrives through the message queue, so the test
 * runs the dispatch loop itself until the completion has filled a shared outcome or 30 seconds
 * have passed.
 */
#include "engine/SampleLoadService.h"
#include "support/TempHome.h"

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
using Quendral::SampleLoadService;

// A FLAC file whose stream-info block is followed by a second description of the stream: the
// framework's reader took it as new and reported 0 Hz after decoding, and the loader handed that
// rate on to the engines.
const juce::uint8 flacThatChangesItsRate[] = {
    0x66, 0x4c, 0x61, 0x43, 0x00, 0x00, 0x00, 0x22, 0xa2, 0x00, 0x10, 0x00, 0x00, 0x00, 0x50, 0x00,
    0x00, 0x50, 0x0a, 0xc4, 0x40, 0xf0, 0x00, 0x00, 0x00, 0xf3, 0x94, 0x54, 0x40, 0xa1, 0xda, 0xeb,
    0xb8, 0xe4, 0x6a, 0x68, 0x97, 0xd2, 0x6c, 0x29, 0x60, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x01, 0x00, 0x55, 0xae, 0xe5, 0x9a, 0xcf, 0xd3, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x84, 0x00, 0x00, 0xdc, 0x28, 0x20, 0x00, 0x00, 0x00, 0x63, 0x78, 0x78, 0x69, 0x6e,
    0x00, 0x63, 0x6c, 0x61, 0x30, 0x29, 0x00, 0x63, 0x6c, 0x73, 0x73, 0x5f, 0x29,
};

struct Outcome
{
    bool delivered = false;
    std::shared_ptr<const Quendral::SampleData> data;
    juce::String error;
};

// The outcome is shared with the completion, so a callback that outlasts the wait would still
// write to live memory. On a timeout the returned copy has delivered == false. The service lives
// only for this call, and its destructor runs after the copy is made.
Outcome load (const juce::File& file)
{
    SampleLoadService service;
    auto outcome = std::make_shared<Outcome>();
    service.loadAsync (file,
                       [outcome] (std::shared_ptr<const Quendral::SampleData> data, juce::String error)
                       {
                           outcome->delivered = true;
                           outcome->data = std::move (data);
                           outcome->error = std::move (error);
                       });

    const auto deadline = juce::Time::getMillisecondCounter() + 30000;
    while (!outcome->delivered && juce::Time::getMillisecondCounter() < deadline)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    return *outcome;
}

TEST (SampleLoadHostileFile, AStreamThatRedescribesItselfIsADecodeError)
{
    const auto file = quendral::test::TempHome::processHome().getChildFile ("redescribed.flac");
    ASSERT_TRUE (file.replaceWithData (flacThatChangesItsRate, sizeof (flacThatChangesItsRate)));

    const auto outcome = load (file);
    // Checked first, because a load that timed out also has null data.
    ASSERT_TRUE (outcome.delivered);
    EXPECT_EQ (outcome.data, nullptr);
    EXPECT_EQ (outcome.error, SampleLoadService::decodeError);
}
} // namespace
