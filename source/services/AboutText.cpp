/*
 * Holds one long text in the program and hands it out as a new juce::String on each call, with no
 * state, input or file access involved.
 */
#include "services/AboutText.h"

namespace Quendral
{
// The string is built from the literal on every call, so the caller may change its copy without
// affecting later calls.
juce::String aboutStoryText()
{
    // The adjacent literals join into one string, so a paragraph is a single long line and whoever
    // shows it has to wrap it. A piece that continues on the next source line needs its trailing
    // space, or two words run together. The "\n" that ends a paragraph and the one standing alone
    // after it make the blank line between paragraphs.
    return "THE WEAVER OF THE NIGHT SHIFT\n"
           "\n"
           "Every town has a mill that nobody remembers building. In ours it stood at the end of the "
           "canal, and at night its one lit window hummed like a held note. People walking home late "
           "would slow down under it without knowing why.\n"
           "\n"
           "The weaver who worked there never wove cloth. She wove sound: a single recording threaded "
           "onto the loom, stretched thin, split into grains, frozen in place and let go again. A "
           "door creaking, a kettle coming to the boil, a cello string, a train far off, a child "
           "laughing in the street below; each one became something nobody had heard before.\n"
           "\n"
           "Moths came to the window as they come to any lamp. She did not chase them off. She said "
           "they were listening, and that a sound nobody listens to slowly unravels. Sometimes they "
           "chewed a letter off her labels or a hole into a waveform, and she let them, because holes "
           "heal and letters grow back.\n"
           "\n"
           "When a musician knocked with a sample in a pocket, she would lay the warp threads first, "
           "then run the shuttle row by row until the sound had a shape. Filters, echoes and rooms of "
           "every size were only more threads, and the slow wandering ones she simply called the "
           "weather.\n"
           "\n"
           "She kept no secrets about the loom. Anyone could turn a knob, learn a controller, save a "
           "pattern for later, or undo a mistake and try again. The only rule was to keep listening, "
           "and to stop when the sound told you it was finished.\n"
           "\n"
           "This instrument is our attempt at that loom. Load one sound, weave it your way, share "
           "whatever you find with us, and leave the window lit for whoever comes next. The moths "
           "will keep you quiet company while you work late.";
}
} // namespace Quendral
