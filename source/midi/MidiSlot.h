#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace QuendralMidi
{
constexpr int slotCapacity = 32;
constexpr int pitchBendController = 128;

// One assignment in unpacked form. The audio thread sees it only as a packed slot word:
//   bits 0-7 controller + 1 (0 none, 129 pitch bend), 8-12 channel (0 omni), 13 invert,
//   14 pickup, 15 enabled, 16-39 target index + 1 (0 none), 40-63 always 0.
struct Slot
{
    std::int32_t controller = -1; // -1 none, 0..127 a CC, 128 pitch bend
    std::int32_t channel = 0;     // 0 omni, 1..16
    std::int32_t target = -1;     // index into the target list, -1 none
    bool invert = false;
    bool pickup = true;
    bool enabled = true;

    static constexpr std::int32_t maxTargetIndex = 16777214;

    constexpr bool hasTarget() const noexcept { return target >= 0; }
    constexpr bool isMapped() const noexcept { return target >= 0 && controller >= 0; }

    constexpr std::uint64_t pack() const noexcept
    {
        const auto cc = (std::uint64_t) (clamp (controller, -1, 128) + 1);
        const auto ch = (std::uint64_t) clamp (channel, 0, 16);
        const auto t = (std::uint64_t) (clamp (target, -1, maxTargetIndex) + 1);
        return cc | (ch << 8) | ((invert ? 1ull : 0ull) << 13) | ((pickup ? 1ull : 0ull) << 14) |
               ((enabled ? 1ull : 0ull) << 15) | (t << 16);
    }

    static constexpr Slot unpack (std::uint64_t word) noexcept
    {
        Slot s;
        s.controller = (std::int32_t) (word & 0xffu) - 1;
        s.channel = (std::int32_t) ((word >> 8) & 0x1fu);
        s.invert = ((word >> 13) & 1u) != 0;
        s.pickup = ((word >> 14) & 1u) != 0;
        s.enabled = ((word >> 15) & 1u) != 0;
        s.target = (std::int32_t) ((word >> 16) & 0xffffffu) - 1;
        return s;
    }

    constexpr bool operator== (const Slot& o) const noexcept
    {
        return controller == o.controller && channel == o.channel && target == o.target &&
               invert == o.invert && pickup == o.pickup && enabled == o.enabled;
    }
    constexpr bool operator!= (const Slot& o) const noexcept { return !(*this == o); }

private:
    static constexpr std::int32_t clamp (std::int32_t v, std::int32_t lo, std::int32_t hi) noexcept
    {
        return v < lo ? lo : (v > hi ? hi : v);
    }
};

constexpr std::uint64_t emptySlotWord = 0xC000;

constexpr bool isMappedWord (std::uint64_t word) noexcept
{
    return ((word >> 16) & 0xffffffu) != 0 && (word & 0xffu) != 0;
}

// What the audio thread hands over when it captures a message for learning:
// slot x 8192 + channel x 256 + controller + 1; -1 means none.
constexpr std::int32_t packLearnResult (int slot, int channel, int controller) noexcept
{
    return slot * 8192 + channel * 256 + controller + 1;
}

// One assignable parameter. Its index is its position in the processor's parameter order.
struct Target
{
    juce::String id, name, section, subGroup;
};

enum class Scope : int
{
    GLOBAL = 0,
    INSTANCE = 1,
    PRESET = 2
};

inline juce::String scopeName (Scope scope)
{
    switch (scope)
    {
        case Scope::GLOBAL:
            return "GLOBAL";
        case Scope::PRESET:
            return "PRESET";
        case Scope::INSTANCE:
            break;
    }
    return "INSTANCE";
}

// Audio-thread pickup state of one slot.
struct SlotRuntime
{
    std::uint64_t lastWord = ~0ull;
    std::int32_t pickupSide = 0; // -1 controller was below the parameter, +1 above, 0 not known
    bool pickupCaught = false;

    void reset() noexcept
    {
        lastWord = ~0ull;
        pickupSide = 0;
        pickupCaught = false;
    }
};
} // namespace QuendralMidi
