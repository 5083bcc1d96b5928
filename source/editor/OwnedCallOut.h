#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Quendral
{
// A call-out box and its content owned by a member of the editor rather than by the box itself.
// A self-owned box outlives the plug-in window that launched it, and its bindings would touch the
// parameters of a processor the host has already deleted; this one goes with its owner. One box
// at a time: launching again closes the previous one. Message thread.
class OwnedCallOut
{
public:
    OwnedCallOut();
    ~OwnedCallOut();

    // Shows the content in a modal call-out pointing at the area (in the parent's coordinates).
    // The box closes itself on a click outside, Escape or CallOutBox::dismiss, and is then
    // deleted from the message loop.
    juce::CallOutBox& launch (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area,
                              juce::Component* parent);

    void close();
    bool isOpen() const noexcept { return box != nullptr; }
    juce::Component* getContent() const noexcept { return content.get(); }
    juce::CallOutBox* getBox() const noexcept { return box.get(); }

private:
    std::unique_ptr<juce::Component> content;
    std::unique_ptr<juce::CallOutBox> box;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OwnedCallOut)
    JUCE_DECLARE_NON_COPYABLE (OwnedCallOut)
};
} // namespace Quendral
