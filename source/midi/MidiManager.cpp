/*
 * Keeps the MIDI mappings in two forms: a value tree for undo and storage, and one packed atomic
 * word per slot for the audio thread. Edits on the message thread change the tree, publish the
 * words and then advance the generation, while tree changes from elsewhere, such as undo, come
 * back through the listener and rebuild every word. The audio thread decodes controller messages,
 * compares them with the words and moves parameters, either absolutely with pickup or in relative
 * steps. Learning crosses the threads twice: an armed slot goes out, and one packed result comes
 * back for pollLearned to write.
 */
#include "midi/MidiManager.h"

#include "midi/MidiMapFile.h"

namespace QuendralMidi
{
namespace
{
// A shown range at least this wide counts as the full one and leaves the controller absolute.
constexpr float relativeWidthLimit = 0.999f;
constexpr float minimumWidth = 0.000001f;
constexpr float minimumRange = 0.00001f;
constexpr float applyThreshold = 0.0000005f;

// Only the raw bytes are examined, so that a long system-exclusive event in the same buffer
// is never copied into a heap-backed message on the audio thread.
bool decodeController (const juce::uint8* data, int size, int& controller, int& value, int& maximum,
                       int& channel) noexcept
{
    // Both message kinds read below need a status byte and two data bytes; shorter messages are
    // turned away before those are touched.
    if (data == nullptr || size < 3)
        return false;

    const int status = data[0] & 0xf0;
    // The low four bits 0 to 15 become channels 1 to 16, which leaves 0 free to mean any channel
    // in a slot.
    channel = (data[0] & 0x0f) + 1;

    if (status == 0xb0)
    {
        controller = data[1] & 0x7f;
        value = data[2] & 0x7f;
        maximum = 127;
        return true;
    }
    if (status == 0xe0)
    {
        controller = pitchBendController;
        // Two 7-bit halves, low half first, make 14 bits: data bytes 0 and 64 give 64 * 128 =
        // 8192, the centre of 0 to 16383.
        value = (data[1] & 0x7f) | ((data[2] & 0x7f) << 7);
        maximum = 16383;
        return true;
    }
    return false;
}

// A slot whose word changed starts its pickup afresh.
void followWord (SlotRuntime& runtime, std::uint64_t word) noexcept
{
    // The whole packed word is compared, so an edit to any part of the slot counts as a change,
    // not just a new controller.
    if (word != runtime.lastWord)
    {
        runtime.reset();
        runtime.lastWord = word;
    }
}

// Keeps the Manager's own listener out of the tree changes it makes itself.
struct ScopedWrite
{
    // A depth and not a flag, so that nested writes keep the listener out until the outermost one
    // ends.
    explicit ScopedWrite (std::int32_t& d) : depth (d) { ++depth; }
    ~ScopedWrite() { --depth; }
    std::int32_t& depth;
};
} // namespace

//==============================================================================
Manager::Manager (juce::AudioProcessor& p, juce::UndoManager& um, const juce::String& product,
                  const juce::String& display)
    : processor (p), undoManager (um), productName (product), mappings (Ids::mappings), displayName (display)
{
    for (auto& word : slotWords)
        word.store (emptySlotWord, std::memory_order_relaxed);
    lastControllerValue.fill (-1);

    for (auto* parameter : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        // Skipped parameters get no index at all, so parameters, targets and targetIndexById stay
        // in step and one index serves all three.
        if (ranged == nullptr)
            continue;

        const auto id = ranged->paramID;
        targetIndexById.emplace (id, (int) parameters.size());
        parameters.push_back (ranged);

        Target target;
        target.id = id;
        target.name = targetDisplayName (id, ranged->getName (128));
        describeTarget (id, target.section, target.subGroup);
        targets.push_back (std::move (target));
    }

    // Allocated once the number of targets is known and never resized, so the audio thread can
    // index both arrays without a lock.
    controlLow = std::make_unique<std::atomic<float>[]> (parameters.size());
    controlHigh = std::make_unique<std::atomic<float>[]> (parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        controlLow[i].store (0.0f);
        controlHigh[i].store (1.0f);
    }

    scope = loadScopeSetting();
    if (scope == Scope::GLOBAL)
        loadGlobalMap();

    mappings.addListener (this);
    // Runs last, so the words show whatever the tree holds by then, a loaded map or nothing.
    rebuildSlotWords();
}

Manager::~Manager()
{
    mappings.removeListener (this);
    saveScopeSetting();
}

//==============================================================================
int Manager::indexOfTarget (const juce::String& parameterId) const
{
    const auto found = targetIndexById.find (parameterId);
    return found != targetIndexById.end() ? found->second : -1;
}

bool Manager::isKnownTarget (const juce::String& parameterId) const
{
    return targetIndexById.count (parameterId) > 0;
}

Slot Manager::getSlot (int slot) const noexcept
{
    if (slot < 0 || slot >= slotCapacity)
        return {};
    // A slot is read as one atomic word, so its fields belong together; the acquire pairs with the
    // release in the writers.
    return Slot::unpack (slotWords[(size_t) slot].load (std::memory_order_acquire));
}

juce::String Manager::slotTargetId (int slot) const
{
    const auto t = getSlot (slot).target;
    return t >= 0 && t < (int) targets.size() ? targets[(size_t) t].id : juce::String();
}

juce::String Manager::slotTargetName (int slot) const
{
    const auto t = getSlot (slot).target;
    return t >= 0 && t < (int) targets.size() ? targets[(size_t) t].name : juce::String();
}

int Manager::countMappedSlots() const noexcept
{
    int count = 0;
    for (const auto& word : slotWords)
        if (isMappedWord (word.load (std::memory_order_acquire)))
            ++count;
    return count;
}

// When several slots hold the target, the lowest one answers. Edits made through this class empty
// the others first, but a tree from outside may hold duplicates.
int Manager::slotForTarget (const juce::String& parameterId) const
{
    const int t = indexOfTarget (parameterId);
    if (t < 0)
        return -1;
    for (int n = 0; n < slotCapacity; ++n)
        if (getSlot (n).target == t)
            return n;
    return -1;
}

int Manager::findController (const juce::String& parameterId, int* channelOut) const
{
    const int n = slotForTarget (parameterId);
    // channelOut is left untouched here, so callers should give it a value beforehand.
    if (n < 0)
        return -1;
    const auto s = getSlot (n);
    if (channelOut != nullptr)
        *channelOut = s.channel;
    return s.controller;
}

juce::Range<float> Manager::getControlRange (int targetIndex) const noexcept
{
    if (targetIndex < 0 || targetIndex >= (int) parameters.size())
        return { 0.0f, 1.0f };
    return { controlLow[(size_t) targetIndex].load(), controlHigh[(size_t) targetIndex].load() };
}

//==============================================================================
juce::ValueTree Manager::findSlotChild (int slot) const
{
    // Children are found by their index property and not by position, because slots are appended
    // in the order they are first filled.
    for (const auto& child : mappings)
        if (child.hasType (Ids::slot) && (int) child.getProperty (Ids::index, -1) == slot)
            return child;
    return {};
}

void Manager::writeSlot (int slot, Slot contents)
{
    if (slot < 0 || slot >= slotCapacity)
        return;
    // Edits that touch several slots call the version without a save and then save once at the
    // end.
    writeSlotWithoutSave (slot, contents);
    saveGlobalMapAfterEdit();
}

void Manager::writeSlotWithoutSave (int slot, Slot s)
{
    if (slot < 0 || slot >= slotCapacity)
        return;

    s.controller = juce::jlimit (-1, pitchBendController, s.controller);
    s.channel = juce::jlimit (0, 16, s.channel);
    // A target index this processor does not have turns the write into an emptying of the slot.
    if (s.target < 0 || s.target >= (int) targets.size())
        s.target = -1;

    // Giving a slot a controller directly settles what a learn on it was waiting for. pollLearned
    // clears its learn state before it writes, so it does not come through here.
    if (s.controller >= 0 && learningSlot() == slot)
        cancelLearn();

    {
        // Without this the listener would rebuild all the slots and save after every single
        // property set below.
        const ScopedWrite writing (writeDepth);
        auto child = findSlotChild (slot);

        if (s.target < 0)
        {
            // An empty slot has no child in the tree; undoing the removal brings the child back
            // with all its properties.
            if (child.isValid())
                mappings.removeChild (child, &undoManager);
            s = Slot {};
        }
        else
        {
            if (!child.isValid())
            {
                child = juce::ValueTree (Ids::slot);
                // The index needs no undo step of its own: the child is not in the tree yet, and
                // undoing the append takes it out whole.
                child.setProperty (Ids::index, slot, nullptr);
                mappings.appendChild (child, &undoManager);
            }
            child.setProperty (Ids::cc, s.controller, &undoManager);
            child.setProperty (Ids::channel, s.channel, &undoManager);
            child.setProperty (Ids::invert, s.invert, &undoManager);
            child.setProperty (Ids::pickup, s.pickup, &undoManager);
            child.setProperty (Ids::enabled, s.enabled, &undoManager);
            child.setProperty (Ids::targetId, targets[(size_t) s.target].id, &undoManager);
        }
    }

    // The word goes out before the generation moves, so an audio thread that sees the new
    // generation also sees the new word.
    slotWords[(size_t) slot].store (s.pack(), std::memory_order_release);
    recountMapped();
    generation.fetch_add (1, std::memory_order_acq_rel);
}

void Manager::emptyOtherSlotsWithTarget (int keepSlot, int target)
{
    for (int n = 0; n < slotCapacity; ++n)
        if (n != keepSlot && getSlot (n).target == target)
            writeSlotWithoutSave (n, Slot {});
}

void Manager::recountMapped() noexcept
{
    // Lets processMidi skip a buffer with one load when nothing is mapped and no learn is armed.
    mappedCount.store (countMappedSlots(), std::memory_order_release);
}

void Manager::deleteSlot (int slot)
{
    if (slot < 0 || slot >= slotCapacity)
        return;
    undoManager.beginNewTransaction ("Delete MIDI assignment");
    // A learn still armed here would fill the slot again with its capture right after the
    // deletion.
    if (learningSlot() == slot)
        cancelLearn();
    writeSlot (slot, Slot {});
}

bool Manager::unlearn (const juce::String& parameterId)
{
    const int n = slotForTarget (parameterId);
    // A slot with a target but no controller has nothing to unlearn, and no undo step is opened
    // for it.
    if (n < 0 || getSlot (n).controller < 0)
        return false;

    undoManager.beginNewTransaction ("Delete MIDI assignment");
    if (learningSlot() == n)
        cancelLearn();
    writeSlot (n, Slot {});
    return true;
}

void Manager::clearAll()
{
    cancelLearn();
    undoManager.beginNewTransaction ("Clear MIDI assignments");
    {
        const ScopedWrite writing (writeDepth);
        // Removing from the end shifts no other child, and undo puts the children back in their
        // old order.
        while (mappings.getNumChildren() > 0)
            mappings.removeChild (mappings.getNumChildren() - 1, &undoManager);
    }
    // The listener was held off during the removal, so the words have to be rebuilt here, once for
    // the whole clear.
    rebuildSlotWords();
    saveGlobalMapAfterEdit();
}

void Manager::setSlotEnabled (int slot, bool on)
{
    if (slot < 0 || slot >= slotCapacity)
        return;
    auto s = getSlot (slot);
    // Leaves before the transaction opens, so a call that changes nothing leaves no empty undo
    // step.
    if (!s.isMapped() || s.enabled == on)
        return;

    undoManager.beginNewTransaction (on ? "Enable MIDI assignment" : "Disable MIDI assignment");
    s.enabled = on;
    writeSlot (slot, s);
}

bool Manager::setSlotTarget (int slot, const juce::String& parameterId, bool learnIfNoController)
{
    const int t = indexOfTarget (parameterId);
    if (slot < 0 || slot >= slotCapacity || t < 0)
        return false;

    undoManager.beginNewTransaction ("Set MIDI target: " + parameterId);
    // A parameter belongs to one slot at a time, so the others let go of it, in the same undo step
    // as the new assignment.
    emptyOtherSlotsWithTarget (slot, t);

    const auto before = getSlot (slot);
    // Starting from the old contents keeps controller, channel, invert and pickup; only the target
    // changes and the slot is switched on.
    auto s = before;
    s.target = t;
    s.enabled = true;
    writeSlotWithoutSave (slot, s);
    saveGlobalMapAfterEdit();

    if (before.controller < 0 && learnIfNoController)
        armLearn (slot, t);
    return true;
}

int Manager::applyAutoCc (const std::vector<AutoAssignment>& assignments)
{
    cancelLearn();
    undoManager.beginNewTransaction ("Auto CC");

    int written = 0;
    for (const auto& entry : assignments)
    {
        const int t = indexOfTarget (entry.parameterId);
        // Unknown parameters use up no slot: of three entries with an unknown second one, the
        // first and third land in slots 0 and 1, and 2 is returned.
        if (t < 0 || written >= slotCapacity)
            continue;

        // Slots beyond those written keep their mappings, so one that already holds this target
        // has to be emptied or it would be driven twice.
        emptyOtherSlotsWithTarget (written, t);

        Slot s;
        s.controller = juce::jlimit (0, pitchBendController, entry.controller);
        s.channel = 0;
        s.target = t;
        s.invert = false;
        s.pickup = true;
        s.enabled = true;
        writeSlotWithoutSave (written, s);
        ++written;
    }

    saveGlobalMapAfterEdit();
    return written;
}

//==============================================================================
void Manager::rebuildSlotWords()
{
    for (int n = 0; n < slotCapacity; ++n)
    {
        Slot s;
        if (const auto child = findSlotChild (n); child.isValid())
        {
            const int t = indexOfTarget (child[Ids::targetId].toString());
            // A child naming a parameter this processor lacks publishes an empty slot, but stays
            // in the tree untouched.
            if (t >= 0)
            {
                s.controller = juce::jlimit (-1, pitchBendController, (int) child.getProperty (Ids::cc, -1));
                s.channel = juce::jlimit (0, 16, (int) child.getProperty (Ids::channel, 0));
                s.target = t;
                s.invert = (bool) child.getProperty (Ids::invert, false);
                // Properties missing from a stored map fall back to defaults: pickup and enabled
                // on, invert off, any channel, no controller.
                s.pickup = (bool) child.getProperty (Ids::pickup, true);
                s.enabled = (bool) child.getProperty (Ids::enabled, true);
            }
        }
        slotWords[(size_t) n].store (s.pack(), std::memory_order_release);
    }

    recountMapped();
    generation.fetch_add (1, std::memory_order_acq_rel);
}

void Manager::replaceMappings (const juce::ValueTree& tree)
{
    // The listener moves with the tree: the assignment makes mappings share the new node instead
    // of copying it, so later changes to that node arrive here.
    mappings.removeListener (this);
    mappings = tree;
    mappings.addListener (this);
    publishMapName();
    rebuildSlotWords();
}

void Manager::outsideChange()
{
    // Undo and redo change the tree outside any ScopedWrite, so this is how they reach the audio
    // thread.
    rebuildSlotWords();
    saveGlobalMapAfterEdit();
}

void Manager::valueTreePropertyChanged (juce::ValueTree&, const juce::Identifier& property)
{
    // The map's name is no part of any slot, so changing it needs no rebuild and releases no
    // pickup.
    if (writeDepth > 0 || property == Ids::mapName)
        return;
    outsideChange();
}

void Manager::valueTreeChildAdded (juce::ValueTree&, juce::ValueTree&)
{
    if (writeDepth > 0)
        return;
    outsideChange();
}

void Manager::valueTreeChildRemoved (juce::ValueTree&, juce::ValueTree&, int)
{
    if (writeDepth > 0)
        return;
    outsideChange();
}

void Manager::valueTreeChildOrderChanged (juce::ValueTree&, int, int)
{
    outsideChange();
}

//==============================================================================
// Audio thread. Invariant: the thread owns slotRuntime, lastControllerValue and seenGeneration;
// everything it reads from the message thread is one atomic value at a time, so within one
// block it may act on a mix of old and new slot words, never on a torn word.
void Manager::processMidi (const juce::MidiBuffer& buffer) noexcept
{
    if (buffer.isEmpty())
        return;
    if (mappedCount.load (std::memory_order_acquire) <= 0 &&
        learnArmedSlot.load (std::memory_order_acquire) < 0)
        return;

    for (const auto event : buffer)
    {
        int controller = 0, value = 0, maximum = 0, channel = 0;
        if (decodeController (event.data, event.numBytes, controller, value, maximum, channel))
            handleController (controller, value, maximum, channel);
    }
}

void Manager::handleMidiMessage (const juce::MidiMessage& message) noexcept
{
    int controller = 0, value = 0, maximum = 0, channel = 0;
    if (decodeController (message.getRawData(), message.getRawDataSize(), controller, value, maximum,
                          channel))
        handleController (controller, value, maximum, channel);
}

void Manager::resetRuntime() noexcept
{
    for (auto& runtime : slotRuntime)
        runtime.reset();
    // A value of -1 means none seen yet, so in relative mode the next message only sets the
    // baseline and moves nothing.
    lastControllerValue.fill (-1);
}

void Manager::handleController (int controller, int value, int maximum, int channel) noexcept
{
    // The exchange hands each capture over exactly once; the captured message drives nothing.
    if (learnArmedSlot.load (std::memory_order_acquire) >= 0)
    {
        // The plain load above spares each message an exchange. If the message thread cancels
        // between the two, this gives -1 and the message is handled as an ordinary one.
        const int armed = learnArmedSlot.exchange (-1, std::memory_order_acq_rel);
        if (armed >= 0)
        {
            learnResult.store (packLearnResult (armed, channel, controller), std::memory_order_release);
            return;
        }
    }

    // Any change of any slot releases every pickup and forgets every relative baseline.
    const int currentGeneration = generation.load (std::memory_order_acquire);
    if (currentGeneration != seenGeneration)
    {
        resetRuntime();
        seenGeneration = currentGeneration;
    }

    const int numTargets = (int) parameters.size();
    // One controller step, about 0.0079 for a 7-bit controller, is how near counts as reaching the
    // parameter during pickup.
    const float step = 1.0f / (float) maximum;

    for (size_t i = 0; i < (size_t) slotCapacity; ++i)
    {
        const auto word = slotWords[i].load (std::memory_order_acquire);
        const auto s = Slot::unpack (word);
        if (s.target < 0 || s.target >= numTargets)
            continue;

        auto& runtime = slotRuntime[i];
        const bool matches =
            s.enabled && s.controller == controller && (s.channel == 0 || s.channel == channel);
        if (!matches)
        {
            // Slots that do not match still follow their word, so an edit restarts their pickup
            // even before their own controller moves.
            followWord (runtime, word);
            continue;
        }

        auto* parameter = parameters[(size_t) s.target];
        const int previous = lastControllerValue[i];
        // The value is kept in absolute mode too, so a range narrowed later has a baseline from
        // the first movement on.
        lastControllerValue[i] = value;

        // Low and high are loaded separately and may come from different updates. With a new low
        // of 0.5 and an old high of 0.2 the difference is negative, and the floor turns that into
        // almost no movement.
        const float width = juce::jmax (controlHigh[(size_t) s.target].load (std::memory_order_relaxed) -
                                            controlLow[(size_t) s.target].load (std::memory_order_relaxed),
                                        minimumWidth);

        // A narrowed control range turns the controller into a relative one: movement steps the
        // parameter in proportion to the range shown, so a zoomed view is not jumped across.
        if (width < relativeWidthLimit)
        {
            if (previous >= 0 && previous != value)
            {
                // With a width of 0.25, a move from 64 to 74 gives 10 / 127 * 0.25, so the
                // parameter shifts by about 0.02 from where it is.
                float delta = (float) (value - previous) / (float) maximum;
                if (s.invert)
                    delta = -delta;
                const float current = parameter->getValue();
                const float next = juce::jlimit (0.0f, 1.0f, current + delta * width);
                if (next != current)
                    parameter->setValueNotifyingHost (next);
            }
            // Back at full range the controller has to pick the parameter up again, since relative
            // steps leave the two at different places.
            runtime.reset();
            continue;
        }

        const float current = parameter->getValue();
        followWord (runtime, word);

        float v = (float) juce::jlimit (0, maximum, value) / (float) maximum;
        if (s.invert)
            v = 1.0f - v;

        if (s.pickup && !runtime.pickupCaught)
        {
            // Pickup waits until the controller reaches or crosses the parameter. At 0.5, a value
            // of 20 (0.157) lies below and waits, and so does 60 (0.472). A jump to 70 (0.551)
            // changes side and catches, although it never came within one step.
            const float d = v - juce::jlimit (0.0f, 1.0f, current);
            const int side = d > 0.0f ? 1 : (d < 0.0f ? -1 : 0);
            if (std::abs (d) > step && (runtime.pickupSide == 0 || runtime.pickupSide == side))
            {
                runtime.pickupSide = side;
                continue;
            }
            runtime.pickupCaught = true;
            runtime.pickupSide = side;
        }

        // A value the parameter already has is not sent again, which spares the host a
        // notification.
        if (std::abs (current - v) >= applyThreshold)
            parameter->setValueNotifyingHost (v);
    }
}

int Manager::setControlRange (const juce::String& parameterId, float low, float high)
{
    const int t = indexOfTarget (parameterId);
    if (t < 0)
        return -1;

    const float lo = juce::jlimit (0.0f, 1.0f, low);
    const float hi = high < lo ? lo : juce::jmin (high, 1.0f);
    // An empty or reversed range counts as full: low 0.4 with high 0.4 or 0.3 stores 0 and 1, so
    // the controller stays absolute.
    const bool full = hi - lo < minimumRange;
    controlLow[(size_t) t].store (full ? 0.0f : lo, std::memory_order_relaxed);
    controlHigh[(size_t) t].store (full ? 1.0f : hi, std::memory_order_relaxed);
    return t;
}

//==============================================================================
void Manager::armLearn (int slot, int target)
{
    learnTargetIndex = target;
    learnSlot = slot;
    // Result first, then armed: a stale capture can never be taken for the new learn.
    learnResult.exchange (-1, std::memory_order_acq_rel);
    learnArmedSlot.exchange (slot, std::memory_order_acq_rel);
}

int Manager::beginLearn (const juce::String& parameterId)
{
    const int t = indexOfTarget (parameterId);
    if (t < 0)
        return -1;

    int chosen = -1, firstFree = -1;
    // A slot that already has this target wins over any free one, so learning again replaces its
    // controller; otherwise the lowest free slot is taken.
    for (int n = 0; n < slotCapacity && chosen < 0; ++n)
    {
        const auto s = getSlot (n);
        if (s.target == t)
            chosen = n;
        else if (s.target < 0 && firstFree < 0)
            firstFree = n;
    }
    if (chosen < 0)
        chosen = firstFree;
    if (chosen < 0)
        return -1;

    // The armed slot is compared, not learnSlot: once the audio thread has captured, it reads -1,
    // and a second call then arms afresh instead of cancelling.
    if (chosen == learnArmedSlot.load (std::memory_order_acquire) && t == learnTargetIndex)
    {
        cancelLearn();
        return -2;
    }

    armLearn (chosen, t);
    return chosen;
}

bool Manager::beginLearnForSlot (int slot)
{
    if (slot < 0 || slot >= slotCapacity)
        return false;
    const auto s = getSlot (slot);
    if (s.target < 0)
        return false;
    armLearn (slot, s.target);
    return true;
}

int Manager::cancelLearn()
{
    learnTargetIndex = -1;
    learnSlot = -1;
    const int armed = learnArmedSlot.exchange (-1, std::memory_order_acq_rel);
    // Cleared after disarming, so a capture that arrived just before is dropped too. One stored
    // later still finds no learn target, and pollLearned discards it.
    learnResult.exchange (-1, std::memory_order_acq_rel);
    return armed;
}

int Manager::learningSlot() const noexcept
{
    return learnTargetIndex < 0 ? -1 : learnSlot;
}

juce::String Manager::learningTargetId() const
{
    return learnTargetIndex >= 0 && learnTargetIndex < (int) targets.size()
               ? targets[(size_t) learnTargetIndex].id
               : juce::String();
}

bool Manager::pollLearned (juce::String& parameterId, int& controller, int& channel)
{
    // The exchange takes each result at most once, and takes it even when no learn is waiting, so
    // a late one does not linger.
    const int result = learnResult.exchange (-1, std::memory_order_acq_rel);
    if (result < 0 || learnTargetIndex < 0 || learnSlot < 0)
        return false;

    // Undoes the packing: 25163 becomes 25162, which holds slot 3 (24576), channel 2 (512) and
    // controller 74.
    const int packed = result - 1;
    const int slot = packed / 8192;
    if (slot < 0 || slot >= slotCapacity)
        return false;

    controller = packed % 256;
    channel = (packed % 8192) / 256;

    // Invert and pickup carry over from the slot as it was; learning sets the target, controller
    // and channel and switches it on.
    auto s = getSlot (slot);
    s.target = learnTargetIndex;
    s.controller = controller;
    s.channel = channel;
    s.enabled = true;
    parameterId = targets[(size_t) learnTargetIndex].id;

    // Cleared before the write, which would otherwise cancel this learn itself; the target and its
    // id have been copied by now.
    learnTargetIndex = -1;
    learnSlot = -1;

    undoManager.beginNewTransaction ("MIDI Learn: " + parameterId);
    // Emptying the other slots and filling this one share a transaction, so one undo restores
    // both.
    emptyOtherSlotsWithTarget (slot, s.target);
    writeSlotWithoutSave (slot, s);
    saveGlobalMapAfterEdit();
    return true;
}
} // namespace QuendralMidi
