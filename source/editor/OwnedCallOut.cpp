#include "editor/OwnedCallOut.h"

namespace Quendral
{
OwnedCallOut::OwnedCallOut() = default;

OwnedCallOut::~OwnedCallOut()
{
    close();
}

juce::CallOutBox& OwnedCallOut::launch (std::unique_ptr<juce::Component> newContent,
                                        juce::Rectangle<int> area, juce::Component* parent)
{
    close();
    content = std::move (newContent);
    box = std::make_unique<juce::CallOutBox> (*content, area, parent);
    box->setVisible (true);

    // The modal state ends on a dismissal; the box is deleted afterwards, outside its own call.
    const juce::WeakReference<OwnedCallOut> self (this);
    const juce::Component::SafePointer<juce::CallOutBox> launched (box.get());
    box->enterModalState (true, juce::ModalCallbackFunction::create (
                                    [self, launched] (int)
                                    {
                                        juce::MessageManager::callAsync (
                                            [self, launched]
                                            {
                                                if (self != nullptr && launched != nullptr &&
                                                    self->box.get() == launched.getComponent())
                                                    self.get()->close();
                                            });
                                    }));
    return *box;
}

void OwnedCallOut::close()
{
    // The box first: it holds the content as a child.
    box.reset();
    content.reset();
}
} // namespace Quendral
