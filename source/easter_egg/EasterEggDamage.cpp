// Captions eaten glyph by glyph, holes, eggs, larvae, healing and the logo flicker. The real components
// are touched in one way only: a caption being eaten has its text colour made transparent black while
// the overlay draws its glyphs, and gets back exactly the colour state it had (its own colour, or none)
// once it has healed or the overlay goes.
#include "easter_egg/EasterEggOverlay.h"

#include "easter_egg/Headings.h"
#include "theme/ThemedColours.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Quendral
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr double healSeconds = 1.5;
constexpr double healDelaySeconds = 0.5;
constexpr float matrixLarvaSpeed = 22.0f;
constexpr float larvaSpeed = 9.0f;

const juce::Colour holeFill { 0xff04060e };
const juce::Colour holeEdge { 0xff52e6ff };
const juce::Colour shellColour { 0xfff2eee2 };
const juce::Colour eggColour { 0xfff7f4ea };
const juce::Colour larvaBody { 0xffeee6c9 };
const juce::Colour larvaHead { 0xff8a6a4a };

constexpr juce::uint32 golden = 0x9E3779B1u;
constexpr juce::uint32 mixer = 0x85EBCA77u;

// Folds higher bits onto the low ones, keeps 16 of them and divides by 65535, so both 0 and 1 can
// come out.
float unitFrom (juce::uint32 v)
{
    return (float) ((v ^ (v >> 13)) & 0xFFFFu) / 65535.0f;
}

// The hash behind ragged outlines and the flicker's frames: 0..1 for a seed and an index.
float hash (int seed, int i)
{
    // Unsigned arithmetic wraps by definition, so negative seeds are fine too. The result depends
    // on the two arguments alone, which keeps a hole's outline and a flicker frame the same from
    // one repaint to the next.
    auto v = ((juce::uint32) seed * golden) ^ ((juce::uint32) i * mixer);
    v ^= v >> 15;
    v *= golden;
    return unitFrom (v);
}

using Headings::along;
using Headings::headingOf;
using Headings::wrapAngle;

float transformScale (const juce::AffineTransform& t)
{
    // The determinant is the factor by which areas grow, so its root is the factor for lengths:
    // doubling both axes gives 4, hence 2. The floor of 0.1 keeps the divisions in chewHole finite
    // for a collapsed transform.
    return juce::jmax (0.1f, std::sqrt (std::abs (t.getDeterminant())));
}

// Doubles as a marker: updateDamageAndHealing takes a caption whose own colour equals this one as
// still hidden, and any other colour as a change made from outside.
const juce::Colour transparentBlack { 0x00000000 };

// Joins areas that overlap or nearly fill their common box: a cluster of eggs or holes becomes one
// rectangle, so the window's repaint region stays a handful of rectangles rather than hundreds.
void mergeAreas (std::vector<juce::Rectangle<int>>& areas, size_t first)
{
    const auto size = [] (juce::Rectangle<int> r) { return (juce::int64) r.getWidth() * r.getHeight(); };
    // A grown rectangle may now reach one it was compared with earlier, so passes repeat until one
    // merges nothing. Each merge removes an entry, which guarantees an end. Entries before first
    // belong to the caller and are not touched.
    for (bool merged = true; merged;)
    {
        merged = false;
        for (auto i = first; i < areas.size(); ++i)
            for (auto j = i + 1; j < areas.size(); ++j)
            {
                const auto both = areas[i].getUnion (areas[j]);
                // Joins when the common box is at most 1.25 times the summed areas. Two 10 by 10
                // squares with a gap of 5 give 250 against 200 and are joined; with a gap of 6 the
                // box is 260 and they stay apart.
                if (4 * size (both) > 5 * (size (areas[i]) + size (areas[j])))
                    continue;
                areas[i] = both;
                // The last entry fills the gap, and stepping j back makes the loop test that entry
                // too. Since j is at least 1 here, the unsigned index cannot wrap.
                areas[j] = areas.back();
                areas.pop_back();
                merged = true;
                --j;
            }
    }
}
} // namespace

//==============================================================================
EasterEggOverlay::TrackedLabel& EasterEggOverlay::trackLabel (juce::Label& caption)
{
    const auto text = caption.getText();
    const auto refill = [&caption, &text] (TrackedLabel& record)
    {
        // The three arrays share the index of the laid-out glyph, whitespace included, so an index
        // from layoutCaptionGlyphs can be used on them directly as long as the text is unchanged.
        const auto n = (size_t) layoutCaptionGlyphs (caption).getNumGlyphs();
        record.savedText = text;
        record.eaten.assign (n, 0.0f);
        record.biteSide.assign (n, 1);
        record.healingFlags.assign (n, false);
    };

    for (auto& record : trackedLabels)
    {
        if (record.label.get() != &caption)
            continue;
        if (record.savedText != text)
            refill (record); // new text, fresh glyphs: the damage is forgotten
        return record;
    }

    TrackedLabel record;
    record.label = &caption;
    // The colour state must be read before setColour below hides the caption; afterwards the saved
    // colour would be transparent black and the caption would stay invisible when restored.
    record.hadOwnColour = caption.isColourSpecified (juce::Label::textColourId);
    record.savedColour = caption.findColour (juce::Label::textColourId);
    refill (record);
    trackedLabels.push_back (std::move (record));
    caption.setColour (juce::Label::textColourId, transparentBlack);
    // The reference points into the vector, so it holds only until a record is added or removed.
    return trackedLabels.back();
}

void EasterEggOverlay::restoreCaption (const TrackedLabel& record)
{
    auto* component = record.label.get();
    if (component == nullptr)
        return;
    // A caption that had no colour of its own must lose the override rather than receive the
    // inherited colour as its own, or it would stop following later theme changes.
    if (record.hadOwnColour)
        component->setColour (juce::Label::textColourId, record.savedColour);
    else
        component->removeColour (juce::Label::textColourId);
    component->repaint();
}

void EasterEggOverlay::restoreTrackedLabels()
{
    for (const auto& record : trackedLabels)
        restoreCaption (record);
    // Dropping the records forgets the bites as well. A later bite starts a new record and reads
    // the caption's colour afresh.
    trackedLabels.clear();
}

void EasterEggOverlay::eatGlyph (juce::Label& caption, int i, float amount, float headX)
{
    // Tracking comes before the index checks, because the record's size is what the index is
    // checked against. The caption is therefore handed over to the overlay's drawing even when the
    // glyph is then turned down.
    auto& record = trackLabel (caption);
    if (i < 0 || i >= (int) record.eaten.size())
        return;
    auto glyphs = layoutCaptionGlyphs (caption);
    if (i < glyphs.getNumGlyphs() && glyphs.getGlyph (i).isWhitespace())
        return;

    const auto k = (size_t) i;
    // A fresh bite ends the glyph's healing look, so paintTrackedLabels goes back to cutting a
    // bite out of it instead of fading it.
    record.healingFlags[k] = false;
    // The side is settled by the first bite only. Later bites from the other direction deepen the
    // same bite rather than making it jump across the glyph.
    if (record.eaten[k] <= 0.0f && i < glyphs.getNumGlyphs())
    {
        const auto centre = toOverlay (caption, glyphCentre (caption, glyphs.getGlyph (i)));
        record.biteSide[k] = headX < centre.x ? -1 : 1;
    }
    record.eaten[k] = juce::jmin (record.eaten[k] + amount, 1.0f);
    if (isShownInEditor (&caption))
        noteChangedArea (captionArea (caption));
}

void EasterEggOverlay::chewHole (juce::Component& component, juce::Point<float> p, float R, float rate)
{
    const auto toComponent = transformToOverlay (component);
    // p and R are in overlay coordinates, while a hole is stored in those of its component, so
    // that it follows when the component moves or scales. Points go through the inverse transform,
    // and lengths are divided by the scale.
    const auto s = transformScale (toComponent);
    const auto q = p.transformedBy (toComponent.inverted());

    Hole* hole = nullptr;
    int onComponent = 0;
    for (auto& h : holes)
    {
        if (h.component.get() != &component)
            continue;
        // Counting has to cover all of the component's holes for the limit below, so the loop goes
        // on after a match; if several holes are in reach, the last one in the list is used.
        ++onComponent;
        if (h.centre.getDistanceFrom (q) < 0.2f * R / s + h.maxRadius)
            hole = &h;
    }

    if (hole == nullptr && onComponent >= maxHolesPerComponent)
    {
        // A full component grows its nearest hole: hours of chewing stay a bounded set of holes.
        auto nearest = std::numeric_limits<float>::max();
        for (auto& h : holes)
            if (h.component.get() == &component && h.centre.getDistanceFrom (q) < nearest)
            {
                nearest = h.centre.getDistanceFrom (q);
                hole = &h;
            }
    }

    if (hole == nullptr)
    {
        Hole fresh;
        fresh.component = &component;
        fresh.centre = q;
        // The final size is drawn once per hole, between 0.2 and 0.42 of R. A larva of size 10
        // passes R = 14, which gives 2.8 to 5.9 overlay pixels.
        fresh.maxRadius = (0.2f + 0.22f * random.nextFloat()) * R / s;
        fresh.seed = random.nextInt();
        holes.push_back (fresh);
        // The pointer into the vector stays valid because nothing is added to holes before this
        // method returns.
        hole = &holes.back();
    }

    // Each unit of rate adds 35 % of the final radius. Larvae pass 0.6 per second, so a hole of
    // theirs is complete after about 4.8 s of chewing.
    hole->radius = juce::jmin (hole->radius + hole->maxRadius * rate * 0.35f, hole->maxRadius);
    hole->alpha = 1.0f;
    if (isShownInEditor (&component))
        noteChangedArea (holeArea (*hole));
}

void EasterEggOverlay::layEgg (juce::Point<float> position, double hatchTime)
{
    if ((int) eggs.size() >= maxEggs)
        return;
    // The -1 marks an egg that has not hatched. A hatch time of zero or less means it will not
    // hatch by itself, since updateEggsAndLarvae asks for a positive one.
    eggs.push_back ({ position, hatchTime, -1.0, 1.0f });
    noteChangedArea (eggArea (eggs.back()));
}

bool EasterEggOverlay::hasDamage() const
{
    return !trackedLabels.empty() || !holes.empty() || !eggs.empty() || !larvae.empty();
}

//==============================================================================
void EasterEggOverlay::updateEggsAndLarvae (double now, double dt)
{
    for (auto& egg : eggs)
    {
        // The healing flag is the one left by the last updateDamageAndHealing. Eggs do not hatch
        // while it is set, and the negative hatchedTime lets each egg hatch only once.
        if (!healing && egg.hatchTime > 0.0 && egg.hatchedTime < 0.0 && now >= egg.hatchTime)
        {
            // Set before the larva limit is checked, so an egg that hatches when the limit is
            // reached still becomes an empty shell, just without a larva.
            egg.hatchedTime = now;
            if ((int) larvae.size() < maxLarvae)
            {
                Larva larva;
                larva.position = egg.position;
                larva.size = juce::jlimit (6.0f, 12.0f, (float) getWidth() / 150.0f);
                larva.heading = twoPi * random.nextFloat();
                larva.phase = 6.0f * random.nextFloat();
                larva.nextActionTime = now + 1.0 + 2.0 * random.nextDouble();
                larvae.push_back (larva);
            }
        }
        // The empty shell fades between 6 and 9 s after hatching.
        if (egg.hatchedTime >= 0.0)
            egg.alpha = juce::jmin (
                egg.alpha, 1.0f - (float) juce::jlimit (0.0, 1.0, (now - egg.hatchedTime - 6.0) / 3.0));
    }
    // A shell is at half strength 7.5 s after hatching and is removed here at 9 s. Taking the
    // minimum above means that a shell already faded further by healing does not brighten again.
    eggs.erase (std::remove_if (eggs.begin(), eggs.end(), [] (const Egg& e) { return e.alpha <= 0.0f; }),
                eggs.end());

    // Larvae stand still while they fade out; otherwise they would go on making new damage during
    // the healing.
    if (healing)
        return;

    const bool matrix = scene == Scene::Matrix;
    const auto peakSpeed = matrix ? matrixLarvaSpeed : larvaSpeed;
    for (auto& larva : larvae)
    {
        // Advances before the waiting check, so a resting larva still wriggles, only more slowly.
        larva.phase += (larva.crawling ? 7.0f : 3.0f) * (float) dt;
        if (now < larva.nextActionTime)
            continue;
        // The position is the middle of the body and the head lies half a length ahead. Arrival
        // and chewing are measured at the head, so the mouth, not the belly, meets the glyph.
        const auto head = larva.position + along (larva.heading) * 0.5f * larva.size;

        if (larva.crawling)
        {
            const auto v = larva.crawlTarget - head;
            const auto distance = v.getDistanceFromOrigin();
            // Close enough to count as arrived. The larva pauses for 0.3 s, and on a later tick
            // the target set by chooseLarvaTarget decides whether it eats a glyph or chews a hole.
            if (distance < 1.5f)
            {
                larva.crawling = false;
                larva.nextActionTime = now + 0.3;
                continue;
            }
            // Turning is limited to 2.5 radians per second, so a half turn takes about 1.3 s and
            // the larva walks a curve instead of snapping round.
            const auto turn = wrapAngle (headingOf (v) - larva.heading);
            const auto maxTurn = 2.5f * (float) dt;
            larva.heading = wrapAngle (larva.heading + juce::jlimit (-maxTurn, maxTurn, turn));
            // A looping gait: a quarter of the peak speed between strides.
            const auto gait = 0.25f + 0.75f * juce::jmax (std::sin (larva.phase), 0.0f);
            // The step is capped at the remaining distance, so a long tick cannot carry the larva
            // past its target. In the Matrix scene the speed swings between 5.5 and 22 per second,
            // elsewhere between 2.25 and 9.
            larva.position += along (larva.heading) * juce::jmin (gait * peakSpeed * (float) dt, distance);
            continue;
        }

        // The caption may have been deleted or hidden since it was chosen. The larva then has no
        // component either and falls through to the last branch, which looks for a new target.
        auto* caption = dynamic_cast<juce::Label*> (larva.label.get());
        if (caption != nullptr && isShownInEditor (caption) && larva.glyph >= 0)
        {
            // At 0.22 per second one larva needs about 4.5 s for a whole glyph.
            eatGlyph (*caption, larva.glyph, 0.22f * (float) dt, head.x);
            const auto& record = trackLabel (*caption);
            // If the text has changed, the record may now be shorter than the stored index; such a
            // glyph counts as finished and the larva moves on.
            const auto g = (size_t) larva.glyph;
            if (g >= record.eaten.size() || record.eaten[g] >= 1.0f)
                chooseLarvaTarget (larva, matrix && random.nextFloat() < 0.3f);
        }
        else if (larva.component != nullptr)
        {
            if (!isShownInEditor (larva.component.get()))
                chooseLarvaTarget (larva, matrix);
            else
            {
                chewHole (*larva.component, head, 1.4f * larva.size, 0.6f * (float) dt);
                // Scaling the chance by dt makes the stay independent of the tick rate: about 4 s
                // on average.
                if (random.nextFloat() < 0.25f * (float) dt)
                    chooseLarvaTarget (larva, matrix);
            }
        }
        else
        {
            chooseLarvaTarget (larva, matrix);
        }
    }
}

void EasterEggOverlay::chooseLarvaTarget (Larva& larva, bool allowWaveform)
{
    // Clearing the old target first means that every early return below leaves the larva without
    // one. After its wait it reaches the last branch of updateEggsAndLarvae and tries again.
    larva.label = nullptr;
    larva.component = nullptr;
    larva.glyph = -1;
    const auto now = lastTickTime;

    if (allowWaveform)
    {
        // After a finished glyph in the Matrix scene the caller allows this in 30 % of cases, and
        // 35 % of those go to the panel, so roughly one meal in ten ends there.
        if (auto* panel = showingWaveformPanel(); panel != nullptr && random.nextFloat() < 0.35f)
        {
            const auto b = getLocalArea (panel, panel->getLocalBounds()).toFloat();
            // Keeps 12 pixels away from the edges. In a panel narrower than 24 pixels the random
            // part becomes zero and the target sits 12 pixels from the left.
            larva.crawlTarget = {
                b.getX() + 12.0f + random.nextFloat() * juce::jmax (b.getWidth() - 24.0f, 0.0f),
                b.getY() + 12.0f + random.nextFloat() * juce::jmax (b.getHeight() - 24.0f, 0.0f)
            };
            larva.component = panel;
            larva.crawling = true;
            return;
        }
    }

    std::vector<juce::Label*> captions;
    std::vector<juce::Slider*> knobs;
    collectPerchCandidates (captions, knobs);
    if (captions.empty())
    {
        larva.nextActionTime = now + 3.0;
        return;
    }

    const auto hasGlyphLeft = [] (const TrackedLabel& record, juce::GlyphArrangement& glyphs)
    {
        // A glyph beyond the end of the record counts as uneaten, so a caption whose text has just
        // grown still qualifies.
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            if (!glyphs.getGlyph (i).isWhitespace() &&
                ((size_t) i >= record.eaten.size() || record.eaten[(size_t) i] < 1.0f))
                return true;
        return false;
    };

    juce::Label* winner = nullptr;
    auto bestKey = std::numeric_limits<float>::max();
    for (auto* caption : captions)
    {
        auto glyphs = layoutCaptionGlyphs (*caption);
        const auto* record = findTrackedLabel (*caption);
        if (record != nullptr ? !hasGlyphLeft (*record, glyphs) : glyphs.getNumGlyphs() == 0)
            continue;
        const auto centre = getLocalArea (caption, caption->getLocalBounds()).toFloat().getCentre();
        // Normally the nearest caption wins. With the waveform allowed the key is random instead,
        // which makes each caption equally likely and spreads the larvae over the window.
        const auto key =
            allowWaveform ? random.nextFloat() * 1000.0f : centre.getDistanceFrom (larva.position);
        if (key < bestKey)
        {
            bestKey = key;
            winner = caption;
        }
    }
    if (winner == nullptr)
    {
        larva.nextActionTime = now + 3.0;
        return;
    }

    auto glyphs = layoutCaptionGlyphs (*winner);
    const auto* record = findTrackedLabel (*winner);
    auto nearest = std::numeric_limits<float>::max();
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
    {
        const auto& glyph = glyphs.getGlyph (i);
        if (glyph.isWhitespace() ||
            (record != nullptr && (size_t) i < record->eaten.size() && record->eaten[(size_t) i] >= 1.0f))
            continue;
        const auto centre = toOverlay (*winner, glyphCentre (*winner, glyph));
        // The target is overwritten each time a nearer glyph turns up: distances of 30, 12 and 18
        // leave the second one. Spaces and fully eaten glyphs have been skipped by then.
        if (centre.getDistanceFrom (larva.position) < nearest)
        {
            nearest = centre.getDistanceFrom (larva.position);
            larva.label = winner;
            larva.glyph = i;
            larva.crawlTarget = centre;
            larva.crawling = true;
        }
    }
}

const EasterEggOverlay::TrackedLabel* EasterEggOverlay::findTrackedLabel (const juce::Label& caption) const
{
    // Unlike trackLabel this neither creates a record nor hides the caption, so searching for a
    // target leaves captions untouched.
    for (const auto& record : trackedLabels)
        if (record.label.get() == &caption)
            return &record;
    return nullptr;
}

//==============================================================================
void EasterEggOverlay::updateDamageAndHealing (double dt)
{
    for (auto& record : trackedLabels)
    {
        auto* caption = dynamic_cast<juce::Label*> (record.label.get());
        if (caption == nullptr)
            continue;
        // This label already has a record, so trackLabel refills it in place and does not grow the
        // vector being looped over.
        if (caption->getText() != record.savedText)
            trackLabel (*caption); // its damage belonged to the old text
        // A re-coloured caption (a theme change) keeps the new colour as the one it gets back; one whose
        // own colour was taken away inherits again.
        const bool own = caption->isColourSpecified (juce::Label::textColourId);
        const auto colour = caption->findColour (juce::Label::textColourId);
        // The hiding colour is still in place, so there is nothing new to take over. Without this
        // test the marker itself would be saved as the colour to give back.
        if (own && colour == transparentBlack)
            continue;
        record.hadOwnColour = own;
        record.savedColour = colour;
        caption->setColour (juce::Label::textColourId, transparentBlack);
        requestRepaint (captionArea (*caption));
    }

    const auto gone = [] (const juce::WeakReference<juce::Component>& c) { return c == nullptr; };
    // Deleted components have nothing left to restore, so their records and holes simply go.
    trackedLabels.erase (std::remove_if (trackedLabels.begin(), trackedLabels.end(),
                                         [&] (const TrackedLabel& r) { return gone (r.label); }),
                         trackedLabels.end());
    holes.erase (
        std::remove_if (holes.begin(), holes.end(), [&] (const Hole& h) { return gone (h.component); }),
        holes.end());

    // Decided afresh on each call. A moth that lands in the middle of healing stops it at once and
    // the damage stays as far healed as it was, to continue when no moth is perched.
    healing = false;
    const bool anyPerched =
        std::any_of (moths.begin(), moths.end(), [] (const Moth& m) { return !m.flying; });
    if (healRequestTime <= 0.0 || lastTickTime - healRequestTime < healDelaySeconds || anyPerched)
        return;

    healing = true;
    // The share of a complete healing done in this tick: 0.03 s gives 0.02. An untouched hole or a
    // fully eaten glyph needs 1.5 s, a half-eaten glyph 0.75 s.
    const auto x = (float) (dt / healSeconds);
    for (auto& record : trackedLabels)
        for (size_t i = 0; i < record.eaten.size(); ++i)
            if (record.eaten[i] > 0.0f)
            {
                // The flag tells paintTrackedLabels to fade the whole glyph in rather than shrink
                // the bite.
                record.healingFlags[i] = true;
                record.eaten[i] = juce::jmax (record.eaten[i] - x, 0.0f);
            }
    // Holes keep their radius and only fade.
    for (auto& hole : holes)
        hole.alpha = juce::jmax (hole.alpha - x, 0.0f);
    for (auto& egg : eggs)
        egg.alpha = juce::jmax (egg.alpha - x, 0.0f);
    for (auto& larva : larvae)
        larva.alpha = juce::jmax (larva.alpha - x, 0.0f);
    eggs.erase (std::remove_if (eggs.begin(), eggs.end(), [] (const Egg& e) { return e.alpha <= 0.0f; }),
                eggs.end());
    larvae.erase (
        std::remove_if (larvae.begin(), larvae.end(), [] (const Larva& l) { return l.alpha <= 0.0f; }),
        larvae.end());

    // The colour is given back inside the predicate, which remove_if applies exactly once to each
    // record, so no caption loses its record while still hidden. A record without glyphs counts as
    // healed.
    trackedLabels.erase (std::remove_if (trackedLabels.begin(), trackedLabels.end(),
                                         [] (const TrackedLabel& r)
                                         {
                                             const bool healed =
                                                 std::all_of (r.eaten.begin(), r.eaten.end(),
                                                              [] (float e) { return e <= 0.0f; });
                                             if (healed)
                                                 restoreCaption (r);
                                             return healed;
                                         }),
                         trackedLabels.end());
    holes.erase (std::remove_if (holes.begin(), holes.end(), [] (const Hole& h) { return h.alpha <= 0.0f; }),
                 holes.end());

    // The request stays set until the last damage has gone, because healing needs many ticks.
    // Clearing it here ends the animation and lets new damage build up.
    if (!hasDamage())
    {
        healRequestTime = -1.0;
        healing = false;
    }
}

void EasterEggOverlay::scheduleLogoFlicker (double now)
{
    // Without a moth, or in another scene, the schedule stands still; a time that has passed
    // meanwhile triggers a flicker as soon as the conditions hold again.
    if ((scene != Scene::Delay && scene != Scene::Disco) || moths.empty() || now < nextFlickerTime)
        return;
    // The first call only sets the schedule, so a moth's arrival does not flicker at once.
    if (nextFlickerTime > 0.0)
    {
        flickerStart = now;
        flickerDuration = 0.25 + 1.2 * random.nextDouble();
        flickerSeed = random.nextInt();
    }
    // The gap is counted from the start of a flicker: 6 to 15 s in Disco, 8 to 26 s in Delay. A
    // flicker lasts at most 1.45 s, so two cannot overlap.
    nextFlickerTime =
        now + (scene == Scene::Disco ? 6.0 + 9.0 * random.nextDouble() : 8.0 + 18.0 * random.nextDouble());
}

bool EasterEggOverlay::damageIsAnimating() const
{
    // Static damage (eggs that never hatch, finished holes, eaten captions) waits at the idle rate; a
    // heal request is animation, so the user's return is answered at once.
    const auto eggMoves = [] (const Egg& e) { return e.hatchedTime >= 0.0 || e.hatchTime > 0.0; };
    // The extra 0.2 s keeps the ticks going a little past the flicker, long enough for the
    // undimmed logo to be painted again.
    return !larvae.empty() || std::any_of (eggs.begin(), eggs.end(), eggMoves) || healRequestTime > 0.0 ||
           flickerDuration + 0.2 > lastTickTime - flickerStart;
}

void EasterEggOverlay::collectDamageAreas (std::vector<juce::Rectangle<int>>& areas) const
{
    const auto first = areas.size();
    collectEachDamageArea (areas);
    // Only the rectangles added here are merged; what the caller had already collected stays as it
    // was.
    mergeAreas (areas, first);
}

void EasterEggOverlay::collectEachDamageArea (std::vector<juce::Rectangle<int>>& areas) const
{
    // The logo stays listed 0.1 s longer than the flicker lasts, otherwise its last dark frame
    // could remain on screen.
    if (flickerDuration + 0.1 > lastTickTime - flickerStart)
        areas.push_back (logo());
    for (const auto& larva : larvae)
        areas.push_back (juce::Rectangle<float> (larva.position, larva.position)
                             .expanded (larva.size + 3.0f)
                             .getSmallestIntegerContainer());
    // Shells fade with age and so change on each tick. Unhatched eggs change only while healing.
    for (const auto& egg : eggs)
        if (healing || egg.hatchedTime >= 0.0)
            areas.push_back (eggArea (egg));
    if (!healing)
        return; // bites, chews and new eggs note their own areas as they happen
    for (const auto& record : trackedLabels)
        if (isShownInEditor (record.label.get()))
            areas.push_back (captionArea (*record.label));
    for (const auto& hole : holes)
        if (isShownInEditor (hole.component.get()))
            areas.push_back (holeArea (hole));
}

juce::Rectangle<int> EasterEggOverlay::captionArea (const juce::Component& caption) const
{
    return caption.getLocalBounds()
        .toFloat()
        .transformedBy (transformToOverlay (caption))
        .getSmallestIntegerContainer()
        .expanded (2);
}

juce::Rectangle<int> EasterEggOverlay::holeArea (const Hole& hole) const
{
    // The component is dereferenced, so callers must have made sure that it still exists.
    const auto t = transformToOverlay (*hole.component);
    const auto centre = hole.centre.transformedBy (t);
    // Uses the final radius, so the area is right for each stage of growth. The outline reaches at
    // most 1.25 radii, which 1.4 covers, and 3 pixels are left for the stroke. A final radius of 5
    // at scale 2 gives 17.
    return juce::Rectangle<float> (centre, centre)
        .expanded (transformScale (t) * hole.maxRadius * 1.4f + 3.0f)
        .getSmallestIntegerContainer();
}

juce::Rectangle<int> EasterEggOverlay::eggArea (const Egg& egg)
{
    return juce::Rectangle<float> (egg.position, egg.position).expanded (4.0f).getSmallestIntegerContainer();
}

void EasterEggOverlay::noteChangedArea (juce::Rectangle<int> area)
{
    // Repainted at the tick's repaint step, with the areas of the tick before.
    for (const auto& a : dirtyAreas)
        if (a.contains (area))
            return;
    dirtyAreas.push_back (area);
}

//==============================================================================
void EasterEggOverlay::paintLogoFlicker (juce::Graphics& g)
{
    const auto e = lastTickTime - flickerStart;
    if (e < 0.0 || e > flickerDuration)
        return;
    // A failing lamp: the logo dims unevenly in frames of 38 ms.
    const auto k = (int) (e / 0.038);
    // Each frame is either lit or dimmed, about half of them each. After 0.1 s the frame number is
    // 2, and repaints within that frame give the same answer.
    if (hash (flickerSeed, k) >= 0.5f)
        return;
    const auto c = (juce::uint32) flickerSeed * golden;
    // A second hash with a different mix, so the depth of the dimming is not tied to the choice
    // made above. q lies between 0.2 and 0.7, which makes the dark overlay's alpha about 0.66 down
    // to 0.25.
    auto b = ((juce::uint32) k * mixer) ^ (c + 0x538453D7u);
    b ^= b >> 15;
    b *= golden;
    const auto q = 0.2f + 0.5f * unitFrom (b);

    const auto r = logo().toFloat();
    const auto x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const auto dim = juce::Colours::black.withAlpha (0.82f * (1.0f - q));
    // A larger shape at half strength lies under a smaller one at full strength, which softens the
    // edge of the dark patch.
    g.setColour (dim.withMultipliedAlpha (0.5f));
    g.fillRoundedRectangle (x + 0.06f * w, y + 0.06f * h, 0.88f * w, 0.88f * h, 0.25f * h);
    g.setColour (dim);
    g.fillRoundedRectangle (x + 0.1f * w, y + 0.14f * h, 0.8f * w, 0.72f * h, 0.2f * h);
}

void EasterEggOverlay::paintHoles (juce::Graphics& g)
{
    const auto fill = QuenTheme::remapColour (holeFill);
    const auto edge = QuenTheme::remapColour (holeEdge);
    for (const auto& hole : holes)
    {
        if (!isShownInEditor (hole.component.get()) || hole.radius <= 0.2f)
            continue;
        juce::Path outline;
        for (int i = 0; i < 15; ++i)
        {
            const auto a = twoPi * (float) i / 15.0f;
            // The corners lie between 0.7 and 1.25 radii from the centre. Their offsets come from
            // the seed, so a growing hole keeps its shape and only gets larger.
            const auto p = hole.centre + juce::Point<float> (std::cos (a), std::sin (a)) * hole.radius *
                                             (0.7f + 0.55f * hash (hole.seed, i));
            if (i == 0)
                outline.startNewSubPath (p);
            else
                outline.lineTo (p);
        }
        outline.closeSubPath();
        // The path is transformed before it is stroked, so the rim stays one pixel wide whatever
        // the component's scale.
        outline.applyTransform (transformToOverlay (*hole.component));
        g.setColour (fill.withAlpha (hole.alpha));
        g.fillPath (outline);
        g.setColour (edge.withAlpha (0.22f * hole.alpha));
        g.strokePath (outline, juce::PathStrokeType (1.0f));
    }
}

void EasterEggOverlay::paintTrackedLabels (juce::Graphics& g)
{
    for (const auto& record : trackedLabels)
    {
        auto* caption = dynamic_cast<juce::Label*> (record.label.get());
        if (caption == nullptr || !isShownInEditor (caption))
            continue;
        juce::Graphics::ScopedSaveState saved (g);
        g.addTransform (transformToOverlay (*caption));
        // The caption's own drawing is clipped to it; the overlay's copy is too.
        g.reduceClipRegion (caption->getLocalBounds());
        auto glyphs = layoutCaptionGlyphs (*caption);
        const auto fontHeight = caption->getLookAndFeel().getLabelFont (*caption).getHeight();
        // As the look-and-feel draws a disabled caption.
        const auto colour = record.savedColour.withMultipliedAlpha (caption->isEnabled() ? 1.0f : 0.5f);

        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        {
            const auto& glyph = glyphs.getGlyph (i);
            if (glyph.isWhitespace())
                continue;
            const auto k = (size_t) i;
            // A glyph the record does not know yet is drawn whole, so new text is readable before
            // the record has been refilled.
            const auto b = k < record.eaten.size() ? record.eaten[k] : 0.0f;
            if (k < record.healingFlags.size() && record.healingFlags[k])
            {
                // A healing glyph is drawn whole with its opacity rising as the damage falls: at
                // 0.25 eaten it shows at 75 %.
                g.setColour (colour.withMultipliedAlpha (1.0f - b));
                glyph.draw (g);
                continue;
            }
            if (b >= 1.0f)
                continue;
            g.setColour (colour);
            if (b <= 0.0f)
            {
                glyph.draw (g);
                continue;
            }

            // The box plus two circles at the bitten edge, even-odd: the circles cut a growing bite.
            const juce::Rectangle<float> box (glyph.getLeft() - 1.5f, glyph.getTop() - 1.5f,
                                              juce::jmax (glyph.getBounds().getWidth() + 3.0f, 0.0f),
                                              juce::jmax (fontHeight + 3.0f, 0.0f));
            const auto biteX =
                k < record.biteSide.size() && record.biteSide[k] < 0 ? box.getX() : box.getRight();
            // The bite's radius starts at half a pixel and grows past the width of the box. A box
            // 10 wide and half eaten gives 6.75, so the bite has crossed the middle.
            const auto f = box.getWidth() * b * 1.25f + 0.5f;
            juce::Path clip;
            clip.setUsingNonZeroWinding (false);
            clip.addRectangle (box);
            clip.addEllipse (biteX - f, box.getCentreY() - f, 2.0f * f, 2.0f * f);
            // The smaller circle sits higher on the same edge and makes the bite uneven. Where
            // both circles cover the box the count is odd again, so a scrap of the glyph remains
            // there.
            clip.addEllipse (biteX - 0.6f * f, box.getY() + 0.3f * f - 0.6f * f, 1.2f * f, 1.2f * f);
            // The inner saved state removes the bite's clip again before the next glyph is drawn.
            juce::Graphics::ScopedSaveState bitten (g);
            g.reduceClipRegion (clip);
            glyph.draw (g);
        }
    }
}

void EasterEggOverlay::paintEggsAndLarvae (juce::Graphics& g)
{
    for (const auto& egg : eggs)
    {
        const auto x = egg.position.x, y = egg.position.y, A = egg.alpha;
        // A hatched egg is drawn as an outline only; a whole one gets a shadow and a filled body.
        if (egg.hatchedTime >= 0.0)
        {
            g.setColour (shellColour.withAlpha (0.55f * A));
            g.drawEllipse (x - 1.5f, y - 1.2f, 3.0f, 2.4f, 0.6f);
            continue;
        }
        g.setColour (juce::Colours::black.withAlpha (0.3f * A));
        g.fillEllipse (x - 1.1f, y - 0.6f, 3.0f, 2.4f);
        g.setColour (eggColour.withAlpha (A));
        g.fillEllipse (x - 1.5f, y - 1.2f, 3.0f, 2.4f);
    }

    for (const auto& larva : larvae)
    {
        const auto h = larva.heading, size = larva.size;
        // While crawling, the body's length swings between 0.7 and 1 times its size, driven by the
        // same phase as the gait, so the stretching matches the strides.
        const auto stretch = larva.crawling ? 0.85f + 0.15f * std::sin (larva.phase) : 1.0f;
        const juce::Point<float> side (std::cos (h), std::sin (h));
        // Runs from tail to head, so the darker head is drawn last and lies on top of the segments
        // behind it.
        for (int n = 5; n >= 0; --n)
        {
            const auto g5 = (float) n / 5.0f;
            const auto wave = std::sin (5.0f * g5 + larva.phase);
            // The segments taper towards the tail: for a larva of size 10 the radius falls from
            // 1.5 at the head to just under 1.
            const auto q = (1.0f - 0.35f * g5) * 0.15f * size;
            const auto centre =
                larva.position + along (h) * size * (0.5f - g5) * stretch + side * 0.07f * size * wave;
            const auto shadow = centre + juce::Point<float> (0.6f, 0.9f);
            g.setColour (juce::Colours::black.withAlpha (0.25f * larva.alpha));
            g.fillEllipse (shadow.x - q, shadow.y - q, 2.0f * q, 2.0f * q);
            g.setColour ((n == 0 ? larvaHead : larvaBody).withAlpha (larva.alpha));
            g.fillEllipse (centre.x - q, centre.y - q, 2.0f * q, 2.0f * q);
        }
    }
}
} // namespace Quendral
