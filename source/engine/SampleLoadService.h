#pragma once

namespace Quendral
{
// Decodes sample files in the background for one processor.
class SampleLoadService
{
public:
    SampleLoadService() = default;
};
} // namespace Quendral
