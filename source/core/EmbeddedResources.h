#pragma once

#include <cstddef>

namespace Quendral
{
// A file compiled into the program; data is null and size 0 when there is no such file.
struct EmbeddedResource
{
    const char* data = nullptr;
    int size = 0;

    bool isValid() const noexcept { return data != nullptr && size > 0; }
};

// The embedded file whose source file name is exactly this (case-sensitive), found by walking
// the resource list in its order.
EmbeddedResource findEmbeddedResource (const char* sourceFileName);
} // namespace Quendral
