#include "screenshots/ScreenshotViews.h"

#include <algorithm>

namespace quendral::screenshots
{
namespace
{
// Filled by static registrars before main runs, so a function-local list avoids any order problem.
std::vector<View>& viewList()
{
    static std::vector<View> views;
    return views;
}
} // namespace

ViewRegistrar::ViewRegistrar (View view)
{
    viewList().push_back (std::move (view));
}

std::vector<View> registeredViews()
{
    auto views = viewList();
    std::sort (views.begin(), views.end(), [] (const View& a, const View& b) { return a.name < b.name; });
    return views;
}
} // namespace quendral::screenshots
