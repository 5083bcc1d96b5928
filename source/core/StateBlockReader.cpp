#include "core/StateBlockReader.h"

namespace Quendral
{
namespace
{
// Mirrors the framework's binary value-tree layout: a type string, a compressed property count,
// name strings with var payloads, a compressed child count and the children.
class BlockScanner
{
public:
    BlockScanner (const juce::uint8* start, size_t size) : data (start), end (start + size) {}

    bool scanTree (int depth)
    {
        if (depth > maxDepth || !skipString (true))
            return false;

        int numProperties = 0;
        if (!readCount (numProperties))
            return false;

        for (int i = 0; i < numProperties; ++i)
            if (!skipString (true) || !scanVar (depth))
                return false;

        int numChildren = 0;
        if (!readCount (numChildren))
            return false;

        for (int i = 0; i < numChildren; ++i)
            if (!scanTree (depth + 1))
                return false;

        return true;
    }

private:
    static constexpr int maxDepth = 64;
    const juce::uint8* data;
    const juce::uint8* const end;

    size_t remaining() const noexcept { return (size_t) (end - data); }

    // The framework writes a name back with as many bytes as it decodes to, and stops decoding at
    // a character that reads as NUL, so a name that is not valid UTF-8 or holds such a character
    // would be saved as a broken block. Only names whose decoded length is their own are taken.
    bool skipString (bool mustBeNonEmpty)
    {
        const auto* terminator = static_cast<const juce::uint8*> (std::memchr (data, 0, remaining()));
        if (terminator == nullptr || (mustBeNonEmpty && terminator == data))
            return false;

        const auto* text = reinterpret_cast<const char*> (data);
        const auto length = (size_t) (terminator - data);
        if (!juce::CharPointer_UTF8::isValidString (text, (int) length) ||
            juce::CharPointer_UTF8::getBytesRequiredFor (juce::CharPointer_UTF8 (text)) != length)
            return false;

        data = terminator + 1;
        return true;
    }

    bool readCompressedInt (int& value)
    {
        if (remaining() < 1)
            return false;

        const auto sizeByte = *data++;
        const int numBytes = sizeByte & 0x7f;
        if (numBytes > 4 || remaining() < (size_t) numBytes)
            return false;

        juce::uint32 magnitude = 0;
        for (int i = 0; i < numBytes; ++i)
            magnitude |= (juce::uint32) data[i] << (8 * i);

        data += numBytes;
        if (magnitude > (juce::uint32) std::numeric_limits<int>::max())
            return false;

        value = (sizeByte & 0x80) != 0 ? -(int) magnitude : (int) magnitude;
        return true;
    }

    // A count is never negative, and every counted item takes at least one byte.
    bool readCount (int& count)
    {
        return readCompressedInt (count) && count >= 0 && (size_t) count <= remaining();
    }

    bool scanVar (int depth)
    {
        int numBytes = 0;
        if (!readCompressedInt (numBytes) || numBytes < 0 || (size_t) numBytes > remaining())
            return false;

        if (numBytes == 0)
            return true;

        const auto* payloadEnd = data + numBytes;
        const auto marker = *data++;
        const auto payload = (size_t) numBytes - 1;

        // The framework's reader takes ints, doubles, bools and array elements by their own size and
        // ignores numBytes for them, so a payload of any other size would set the two readings apart.
        switch (marker)
        {
            case 1: // int
                if (payload != 4)
                    return false;
                break;
            case 2: // true
            case 3: // false
                if (payload != 0)
                    return false;
                break;
            case 4: // double
            case 6: // int64
                if (payload != 8)
                    return false;
                break;
            case 7: // array
            {
                BlockScanner inner (data, payload);
                int numElements = 0;
                if (depth > maxDepth || !inner.readCount (numElements))
                    return false;

                for (int i = 0; i < numElements; ++i)
                    if (!inner.scanVar (depth + 1))
                        return false;

                if (inner.remaining() != 0)
                    return false;
                break;
            }
            default: // strings, binary and undefined carry their length in numBytes
                break;
        }

        data = payloadEnd;
        return true;
    }
};
} // namespace

bool isWellFormedValueTreeBlock (const void* data, size_t numBytes)
{
    if (data == nullptr || numBytes == 0)
        return false;

    BlockScanner scanner (static_cast<const juce::uint8*> (data), numBytes);
    return scanner.scanTree (0);
}

juce::ValueTree readCheckedValueTree (const void* data, size_t numBytes, const juce::Identifier& expectedType)
{
    const auto& typeName = expectedType.toString();
    const auto typeBytes = (size_t) typeName.getNumBytesAsUTF8() + 1;

    if (data == nullptr || numBytes < typeBytes || std::memcmp (data, typeName.toRawUTF8(), typeBytes) != 0)
        return {};

    if (!isWellFormedValueTreeBlock (data, numBytes))
        return {};

    return juce::ValueTree::readFromData (data, numBytes);
}
} // namespace Quendral
