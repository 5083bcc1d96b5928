#include "screenshots/ScreenshotViews.h"

#include "theme/ThemeManager.h"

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

std::unique_ptr<juce::Component> createStandardEditor (Context& context)
{
    QuenTheme::Manager::getShared()->setScalingMode (1);
    context.processor.setEditorSize (1120, 823);
    context.processor.saveEditorSize();
    return std::unique_ptr<juce::Component> (context.processor.createEditor());
}

std::vector<View> registeredViews()
{
    auto views = viewList();
    std::sort (views.begin(), views.end(), [] (const View& a, const View& b) { return a.name < b.name; });
    return views;
}
} // namespace quendral::screenshots
