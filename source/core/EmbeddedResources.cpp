/*
 * Finds compiled-in data in two hops: a linear walk matches the original file name to a resource
 * name, and that resource name then fetches the bytes and their size.
 */
#include "core/EmbeddedResources.h"

#include <BinaryData.h>

#include <cstring>

namespace Quendral
{
EmbeddedResource findEmbeddedResource (const char* sourceFileName)
{
    if (sourceFileName == nullptr || *sourceFileName == 0)
        return {};

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const char* resourceName = BinaryData::namedResourceList[i];
        const char* original = BinaryData::getNamedResourceOriginalFilename (resourceName);

        if (original == nullptr || std::strcmp (original, sourceFileName) != 0)
            continue;

        EmbeddedResource resource;
        resource.data = BinaryData::getNamedResource (resourceName, resource.size);
        // A match without usable bytes ends the search, so a later entry with the same file name
        // is not tried.
        if (resource.data == nullptr || resource.size <= 0)
            return {};
        return resource;
    }

    return {};
}
} // namespace Quendral
