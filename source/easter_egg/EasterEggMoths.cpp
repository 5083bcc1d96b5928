// Moths: spawning, flight, target and perch choices, the perched life and drawing. Everything runs in
// the overlay's tick on the message thread, and every random number comes from the overlay's generator,
// so a seeded overlay driven by an injected clock replays exactly.
#include "easter_egg/EasterEggOverlay.h"

#include "easter_egg/Headings.h"

#include "theme/ThemedColours.h"

#include <cmath>

namespace Quendral
{
namespace
{
using Point = juce::Point<float>;
using Moth = EasterEggOverlay::Moth;
using Scene = EasterEggOverlay::Scene;

constexpr float pi = juce::MathConstants<float>::pi;
constexpr float twoPi = juce::MathConstants<float>::twoPi;
// Base colour of the moths. paintMoth passes it through the theme's remapColour and compares the
// result with the tint the sprites were built in, so a theme change rebuilds them.
const juce::Colour mothTint { 0xffd9cfb8 };
// Where moths come out of the logo and dive back into it, as fractions of its bounds.
constexpr float lampPoints[3][2] = { { 0.486f, 0.525f }, { 0.637f, 0.483f }, { 0.713f, 0.474f } };

using Headings::along;
using Headings::headingOf;
using Headings::wrapAngle;

// Pulls a point to the nearest place inside an area. A negative width or height counts as 0,
// because jlimit needs its lower bound not above its upper one. With x from 10 and width 100, a
// point at 150 comes back as 110.
Point clampInto (Point p, juce::Rectangle<float> area)
{
    return { juce::jlimit (area.getX(), area.getX() + juce::jmax (area.getWidth(), 0.0f), p.x),
             juce::jlimit (area.getY(), area.getY() + juce::jmax (area.getHeight(), 0.0f), p.y) };
}

// juce's reduced() keeps a rectangle's size at least 0 but moves it; this keeps the centre.
juce::Rectangle<float> shrunk (juce::Rectangle<float> r, float by)
{
    // The size stops at 0 instead of going negative. Width 10 shrunk by 8 would be -6 and becomes
    // 0, so clampInto then returns the centre in that direction.
    const auto w = juce::jmax (r.getWidth() - 2.0f * by, 0.0f),
               h = juce::jmax (r.getHeight() - 2.0f * by, 0.0f);
    return juce::Rectangle<float> (w, h).withCentre (r.getCentre());
}

// Both states end with the moth dead, so a leaving moth is not scared again and keeps its course.
bool isLeaving (const Moth& m)
{
    return m.state == Moth::flee || m.state == Moth::dive;
}

// These perches depend on a component that can disappear. Flight and perched updates both use this
// test to give such a perch up once the component no longer shows; logo ink and free points skip
// it.
bool onComponent (const Moth& m)
{
    return m.perchKind == Moth::caption || m.perchKind == Moth::waveform || m.perchKind == Moth::knob;
}

// Scenes in which spawnMoth links moths as mates. The brood scenes below are a subset of these,
// and the hatching scenes a subset of the brood scenes; a change to one list should keep that
// nesting.
bool isPairScene (Scene s)
{
    return s == Scene::Reverb || s == Scene::Lfo || s == Scene::Wandering || s == Scene::StepSequencer ||
           s == Scene::Matrix;
}

// In these scenes a firstOfPair gets a clutch of eggs when it lands on a caption or the waveform.
bool isBroodScene (Scene s)
{
    return s == Scene::Wandering || s == Scene::StepSequencer || s == Scene::Matrix;
}

// Here eggs are laid with a hatching time, and moths may choose a place near eggs or larvae. In
// the remaining brood scene, Wandering, eggs are laid with -1 instead.
bool isHatchingScene (Scene s)
{
    return s == Scene::StepSequencer || s == Scene::Matrix;
}

// The limit is compared with residents only, so an intruder can be present on top of it.
int maximumMoths (Scene s)
{
    if (s == Scene::Disco)
        return 12;
    return s == Scene::Engine || s == Scene::None ? 1 : 2;
}

// Turns by at most maximumStep in one call, measured on the wrapped difference. The heading itself
// is not wrapped and may grow past a full turn.
void turnTowards (float& heading, float wanted, float maximumStep)
{
    heading += juce::jlimit (-maximumStep, maximumStep, wrapAngle (wanted - heading));
}
} // namespace

//==============================================================================
juce::Rectangle<float> EasterEggOverlay::boundsInOverlay (const juce::Component& c) const
{
    // For a turned or scaled component this is the axis-aligned box around the transformed
    // corners.
    return c.getLocalBounds().toFloat().transformedBy (transformToOverlay (c));
}

// Only unpaired moths of the plain kind eat. One that spawnMoth turns into half of a pair stops
// being an eater, even if the scene later changes back.
bool EasterEggOverlay::isEater (const Moth& m, Scene s) const
{
    return m.kind == Moth::plain &&
           (s == Scene::Engine || s == Scene::Filter || s == Scene::Delay || s == Scene::None);
}

juce::Point<float> EasterEggOverlay::logoPoint (float fx, float fy) const
{
    const auto b = logo().toFloat();
    return { b.getX() + b.getWidth() * fx, b.getY() + b.getHeight() * fy };
}

// Picks a random inked cell of the banner and returns its centre. A radius of 0 means anywhere.
// Otherwise up to 60 draws look for a cell within the radius of near; if all miss, any cell is
// taken, so the result can lie further away than asked. With no ink at all it is the middle of the
// logo.
juce::Point<float> EasterEggOverlay::bannerPoint (juce::Point<float> near, float radius)
{
    const auto& ink = bannerWeave().inkCells;
    if (ink.empty())
        return logoPoint (0.5f, 0.5f);
    const auto cellCentre = [&]
    {
        // Cells are numbered row by row. Cell 2 * columns + 3 is row 2, column 3, so its centre
        // lies at the fractions 3.5 / columns and 2.5 / rows.
        const auto cell = ink[(size_t) random.nextInt ((int) ink.size())];
        return logoPoint (((float) (cell % BannerWeave::columns) + 0.5f) / (float) BannerWeave::columns,
                          ((float) (cell / BannerWeave::columns) + 0.5f) / (float) BannerWeave::rows);
    };
    if (radius > 0.0f)
        for (int attempt = 0; attempt < 60; ++attempt)
            if (const auto p = cellCentre(); p.getDistanceFrom (near) <= radius)
                return p;
    return cellCentre();
}

// Dead moths count as gone even before updateMoths erases them. The pointer leads into the moths
// vector, so adding or erasing a moth invalidates it; links between moths are therefore kept as
// ids and looked up again when needed.
EasterEggOverlay::Moth* EasterEggOverlay::findMoth (int id)
{
    for (auto& m : moths)
        if (m.id == id && !m.dead)
            return &m;
    return nullptr;
}

//==============================================================================
void EasterEggOverlay::updateMoths (double now, double dt, juce::Point<float> mouse)
{
    // Asking whether the window shows costs a round trip to the window system: only when it matters.
    const auto suppressed = !moths.empty() && isSuppressed();

    // One moth near the mouse is enough to scare all of them, so the loop stops at the first. The
    // reach is at least 70 pixels: a moth of size 16 would give 56 and gets 70, one of size 30
    // gives 105.
    for (const auto& m : moths)
    {
        if (!m.dead && !isLeaving (m) &&
            m.position.getDistanceFrom (mouse) < juce::jmax (3.5f * m.size, 70.0f))
        {
            scareMoths (mouse);
            // A request that is already pending keeps its time, so scaring more moths does not put
            // it off.
            if (hasDamage() && healRequestTime <= 0.0)
                healRequestTime = now;
            break;
        }
    }

    const auto centre = getLocalBounds().toFloat().getCentre();
    // Indices, not iterators: nothing below adds a moth, but moths act on each other.
    for (size_t i = 0; i < moths.size(); ++i)
    {
        auto& m = moths[i];
        if (m.dead)
            continue;
        // Disco moths do not outlive their scene. flee changes the state to a leaving one, so this
        // fires once for a moth and not again on the next tick.
        if (!isLeaving (m) && (suppressed || (m.kind == Moth::disco && scene != Scene::Disco)))
            flee (m, centre);
        // Moths that come out of the logo start at scale 0.1 and reach full size in about 0.7 s.
        // Once a dive has arrived, updateFlight shrinks the moth, and growing it here would work
        // against that.
        if (m.scale < 1.0f && m.diveArrivalTime < 0.0)
        {
            m.scale = juce::jmin (m.scale + 1.3f * (float) dt, 1.0f);
            m.alpha = juce::jmin (m.alpha + 1.6f * (float) dt, 1.0f);
        }
        // Each live moth runs one of the two updates per tick. A moth that lands or takes off
        // during its own update starts its new mode on the next tick.
        if (m.flying)
            updateFlight (m, now, dt);
        else
            updatePerched (m, now, dt, scene);
    }

    // Runs after all moths have moved, so the distances compared are those of this tick.
    meetDefenders (now);

    // Links to the dead are cleared before the erase, while their ids can still be read. A stale
    // mate id would keep the survivor from being paired again and would give it the longer perch
    // time of a mated moth.
    for (const auto& m : moths)
    {
        if (!m.dead)
            continue;
        // One that left of its own accord makes the next come more readily.
        if (!m.scared && m.kind != Moth::intruder)
            spawnBoostUntil = now + 150.0;
        for (auto& other : moths)
            if (other.mate == m.id)
                other.mate = -1;
    }
    moths.erase (std::remove_if (moths.begin(), moths.end(), [] (const Moth& m) { return m.dead; }),
                 moths.end());

    // Counted after the erase, so a moth that has just gone frees its place at once.
    const auto residents = (int) std::count_if (moths.begin(), moths.end(),
                                                [] (const Moth& m) { return m.kind != Moth::intruder; });
    // The disco moths share one home point. It is dropped when the last of them has gone, and
    // wanderPoint then chooses a new one for the next group.
    if (std::none_of (moths.begin(), moths.end(), [] (const Moth& m) { return m.kind == Moth::disco; }))
        homeSet = false;

    // Spawning is a lottery held at fixed intervals, which keeps the odds independent of the tick
    // rate. At one draw a second, 1 in 25 means about 25 s on average and the boosted 1 in 6 about
    // 6 s; Disco draws 1 in 2 every half second, about 1 s.
    if (now >= nextSpawnCheckTime)
    {
        nextSpawnCheckTime = now + (scene == Scene::Disco ? 0.5 : 1.0);
        // A single moth in a pair scene also gets the better odds, so its mate comes sooner.
        const bool boost = now < spawnBoostUntil || (isPairScene (scene) && residents == 1);
        // Without a hook the idle time is 180 s. A negative value from the hook turns spawning
        // off.
        const auto delay = hooks.idleDelaySeconds ? hooks.idleDelaySeconds() : 180.0;
        // The cheap tests come first because isSuppressed asks the window system. The random
        // number is drawn only when every condition holds, so moving the draw would change the
        // sequence a seeded run replays.
        if (delay >= 0.0 && now - lastActivityTime >= delay && residents < maximumMoths (scene) &&
            !isSuppressed())
            if (random.nextInt (scene == Scene::Disco ? 2 : (boost ? 6 : 25)) == 0)
                spawnMoth (now, scene);
    }

    if (scene == Scene::Reverb)
        runGroupEvent (now, suppressed);
}

// Creates one moth at an edge or at the logo, finds it a mate in pair scenes and sends it to a
// first target. Without images, or in an overlay under 200 pixels either way, nothing is added;
// runGroupEvent relies on the unchanged count to notice.
void EasterEggOverlay::spawnMoth (double now, Scene s)
{
    if (!hasMothImages() || getWidth() < 200 || getHeight() < 200)
        return;

    Moth m;
    m.id = nextMothId++;
    // Scaled to the overlay's width: 1160 pixels give 20, and the random factor spreads that from
    // 17 to 23. Nearly all distances and speeds of a moth are multiples of its size.
    m.size = juce::jlimit (16.0f, 30.0f, (float) getWidth() / 58.0f) * (0.85f + 0.3f * random.nextFloat());
    m.wobble = (random.nextFloat() - 0.5f) * 1.5f;

    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool logoWide = logo().getWidth() > 60;
    // The scene is tested before the draw, so scenes without this entrance use up no random number
    // here.
    const bool fromLogo = logoWide && ((s == Scene::Delay && random.nextFloat() < 0.25f) ||
                                       (s == Scene::Disco && random.nextFloat() < 0.3f));
    if (fromLogo)
    {
        // Starts tiny at one of the lamp points and drops out of the logo, since y grows
        // downwards.
        const auto* lamp = lampPoints[random.nextInt (3)];
        m.position = logoPoint (lamp[0], lamp[1]);
        m.scale = 0.1f;
        m.velocity = { (random.nextFloat() - 0.5f) * 4.0f * m.size, 4.0f * m.size };
    }
    else
    {
        // The other entrances lie two sizes outside the left, right or top edge, out of sight but
        // within the three sizes at which a fleeing moth is removed.
        switch (random.nextInt (3))
        {
            case 0:
                m.position = { -2.0f * m.size, random.nextFloat() * h };
                break;
            case 1:
                m.position = { w + 2.0f * m.size, random.nextFloat() * h };
                break;
            default:
                m.position = { random.nextFloat() * w, -2.0f * m.size };
                break;
        }
        // Enters at five sizes per second towards the centre. The length is tested first because
        // dividing by 0 would spoil the velocity and, through it, the position.
        const auto towards = getLocalBounds().toFloat().getCentre() - m.position;
        const auto length = towards.getDistanceFromOrigin();
        m.velocity = length > 0.0f ? towards * (5.0f * m.size / length) : Point (0.0f, 5.0f * m.size);
    }
    m.heading = headingOf (m.velocity);
    // The vector may move its storage here, so everything below works on the stored moth through
    // born and not on the local copy.
    moths.push_back (m);
    auto& born = moths.back();

    if (s == Scene::Disco)
        born.kind = Moth::disco;
    else if (isPairScene (s))
    {
        // Takes the first unmated resident as partner and gives the newcomer the other role. A
        // plain moth left from another scene becomes firstOfPair, which makes the newcomer
        // secondOfPair. The link is written on both sides. With nobody free the newcomer waits as
        // a firstOfPair without a mate.
        born.kind = Moth::firstOfPair;
        for (auto& other : moths)
        {
            if (&other == &born || other.dead || other.mate >= 0 || other.kind == Moth::intruder ||
                other.kind == Moth::disco)
                continue;
            if (other.kind == Moth::plain)
                other.kind = Moth::firstOfPair;
            born.kind = other.kind == Moth::firstOfPair ? Moth::secondOfPair : Moth::firstOfPair;
            born.mate = other.id;
            other.mate = born.id;
            break;
        }
    }
    // Comes last because the choice depends on the kind and the mate set above.
    chooseTarget (born, now, s);
}

//==============================================================================
void EasterEggOverlay::steer (Moth& m, juce::Point<float> target, double dt, float speedFactor,
                              float wobbleFactor)
{
    // Moves a moth one tick: a wanted velocity is worked out from the target, the real velocity
    // eases towards it with random kicks added, and position and heading follow. speedFactor
    // scales the cruising speed of 8 sizes per second, wobbleFactor the unsteadiness.
    const auto fdt = (float) dt;
    const auto d = target - m.position;
    const auto dist = d.getDistanceFromOrigin();
    const auto s = 8.0f * m.size * speedFactor;
    // Falls from 1 to 0 over the last five sizes and damps wobble and flutter, so a moth can
    // settle on its target instead of circling it.
    const auto near = juce::jmin (dist / (5.0f * m.size), 1.0f);

    // A random walk that decays slowly towards 0 and stays within 1.2 radians, so the course
    // drifts smoothly rather than jumping.
    m.wobble = juce::jlimit (-1.2f, 1.2f, 0.995f * m.wobble + (random.nextFloat() - 0.5f) * fdt * 7.0f);
    const auto a = headingOf (d) + m.wobble * wobbleFactor * near;
    // Slows down within three sizes of the target. At size 20 and factor 1 the full speed is 160
    // pixels a second; 30 pixels away it is half that. The floor of 0.12 keeps it moving until it
    // is near enough to land.
    const auto wanted = along (a) * (juce::jlimit (0.12f, 1.0f, dist / (3.0f * m.size)) * s);

    // Kicks in a random direction every 0.05 to 0.22 s. lastTickTime serves as the clock because
    // steer is given only the step.
    if (lastTickTime >= m.nextFlutterTime)
    {
        const auto b = twoPi * random.nextFloat();
        m.velocity += along (b) * (s * 0.55f * (0.75f * near + 0.25f) * wobbleFactor);
        m.nextFlutterTime = lastTickTime + 0.05 + 0.17 * random.nextDouble();
    }

    // The cap at 1 matters for long ticks: above 0.2 s the factor would pass 1 and the velocity
    // would overshoot the wanted one.
    m.velocity += (wanted - m.velocity) * juce::jmin (5.0f * fdt, 1.0f);
    m.position += m.velocity * fdt;
    // Below one pixel per second the direction of the velocity means little, so the heading is
    // kept.
    if (m.velocity.getDistanceFromOrigin() > 1.0f)
        m.heading += wrapAngle (headingOf (m.velocity) - m.heading) * juce::jmin (10.0f * fdt, 1.0f);
}

// Switches a moth from perched to flying and forgets its perch. It sets neither state nor target,
// so the caller has to follow with flee, chooseTarget or its own choice.
void EasterEggOverlay::takeOff (Moth& m, double now)
{
    m.crawling = false;
    m.perchKind = Moth::freePoint;
    m.flying = true;
    m.perchComponent = nullptr;
    m.actionTime = now;
    m.restWithMateUntil = -1.0;
    m.glyph = -1;
    // A heading of 0 points up and a quarter turn points right, hence sine for x and minus cosine
    // for y. The extra two sizes per second upwards lift it off whichever way it faces.
    const auto a = m.heading + (random.nextFloat() - 0.5f) * 1.2f;
    m.velocity = { 3.5f * m.size * std::sin (a), -3.5f * m.size * std::cos (a) - 2.0f * m.size };
}

// Sends a moth out of the overlay, directly away from the given point. Callers choose the
// direction by where they put that point: 10 pixels below the moth makes it leave upwards.
void EasterEggOverlay::flee (Moth& m, juce::Point<float> from)
{
    auto dir = m.position - from;
    // Too close to give a direction, so it goes roughly upwards; this also avoids dividing by 0.
    if (dir.getDistanceFromOrigin() < 1.0f)
        dir = { random.nextFloat() - 0.5f, -1.0f };
    dir /= dir.getDistanceFromOrigin();
    if (!m.flying)
        takeOff (m, lastTickTime);
    m.state = Moth::flee;
    m.restWithMateUntil = -1.0;
    // Width plus height is more than the diagonal, so the target is outside from any point inside:
    // 1200 by 800 gives 2000 pixels against a diagonal of about 1442. updateFlight removes the
    // moth on the way there.
    m.target = m.position + dir * (float) (getWidth() + getHeight());
    m.velocity += dir * (6.0f * m.size);
}

// The scared mark keeps these departures from raising the spawn odds in updateMoths. Moths that
// were already leaving are passed over and stay unmarked.
void EasterEggOverlay::scareMoths (juce::Point<float> from)
{
    for (auto& m : moths)
    {
        if (m.dead || isLeaving (m))
            continue;
        m.scared = true;
        flee (m, from);
    }
}

// Turns arrival into the perched life: the moth is stopped and its timers are drawn. The state
// remains as it was, since flying false is what routes it to updatePerched.
void EasterEggOverlay::land (Moth& m, double now, Scene s)
{
    // The moth may land a little short of the target. Snapping puts it exactly on the letter or
    // point that was chosen.
    m.position = m.target;
    m.flying = false;
    m.velocity = {};
    m.crawling = false;
    m.actionTime = now + 0.5 + 1.2 * random.nextDouble();
    m.nextTwitchTime = now + 2.0 + 4.0 * random.nextDouble();
    // Seconds on the perch: 40 to 120 in Filter, 25 to 75 in Delay, otherwise 60 to 170. The kind
    // then overrides the scene, with 120 to 320 for disco and 90 to 210 for a moth with a mate.
    auto length = s == Scene::Filter  ? 40.0 + 80.0 * random.nextDouble()
                  : s == Scene::Delay ? 25.0 + 50.0 * random.nextDouble()
                                      : 60.0 + 110.0 * random.nextDouble();
    if (m.kind == Moth::disco)
        length = 120.0 + 200.0 * random.nextDouble();
    else if (m.mate >= 0)
        length = 90.0 + 120.0 * random.nextDouble();
    m.perchUntil = now + length;
    // An earlier leaving time, read only by updatePerched for a secondOfPair in Wandering and for
    // mated moths in the hatching scenes.
    m.leaveTime =
        now + (s == Scene::Wandering ? 2.0 + 4.0 * random.nextDouble() : 8.0 + 12.0 * random.nextDouble());
    if (m.perchKind == Moth::caption && m.glyph >= 0)
        m.heading = m.glyphStep <= 0 ? -pi / 2.0f : pi / 2.0f; // facing along the text
    // A clutch of 5 to 9 eggs, the first due 1 to 2 s after landing.
    if (m.kind == Moth::firstOfPair && isBroodScene (s) &&
        (m.perchKind == Moth::caption || m.perchKind == Moth::waveform))
    {
        m.eggsLeft = 5 + random.nextInt (5);
        m.nextEggTime = now + 1.0 + random.nextDouble();
    }
}

void EasterEggOverlay::leave (Moth& m, double now, Scene s)
{
    // The order matters: takeOff clears the perch fields, so calling it after chooseTarget would
    // wipe the perch just chosen.
    takeOff (m, now);
    chooseTarget (m, now, s);
}

//==============================================================================
void EasterEggOverlay::updateFlight (Moth& m, double now, double dt)
{
    // Each state steers in its own way and decides when to pass on to another. seek ends in land;
    // flee and dive end in death; bump, approach and chase lead back to seek or to a departure.
    switch (m.state)
    {
        case Moth::seek:
        {
            auto speed = 1.0f, wobbleFactor = 1.0f;
            if (m.kind == Moth::secondOfPair && scene == Scene::Wandering)
                speed = 1.3f, wobbleFactor = 1.5f;
            else if ((m.kind == Moth::firstOfPair || m.kind == Moth::secondOfPair) && isHatchingScene (scene))
                speed = 0.6f, wobbleFactor = 0.7f;
            // The component vanished while the moth was on its way, so it picks another target
            // before moving.
            if (onComponent (m) && !isShownInEditor (m.perchComponent.get()))
            {
                chooseTarget (m, now, scene);
                return;
            }
            steer (m, m.target, dt, speed, wobbleFactor);
            const auto dist = m.position.getDistanceFrom (m.target);
            // At size 20 it lands within 3.6 pixels at any speed, or within 9 pixels when slower
            // than 60 pixels a second. A moth still searching after 14 s gets a new target, and
            // chooseTarget restarts that clock.
            if (dist < 0.18f * m.size ||
                (dist < 0.45f * m.size && m.velocity.getDistanceFromOrigin() < 3.0f * m.size))
                land (m, now, scene);
            else if (now > m.actionTime + 14.0)
                chooseTarget (m, now, scene);
            return;
        }
        case Moth::bump:
            // After each knock it hovers unsteadily 2.2 sizes below the target until the next bump
            // is due, then charges fast and nearly straight.
            if (now < m.nextBumpTime)
            {
                steer (m, m.target + Point (0.0f, 2.2f * m.size), dt, 0.8f, 1.6f);
                return;
            }
            steer (m, m.target, dt, 1.35f, 0.35f);
            if (m.position.getDistanceFrom (m.target) < 0.35f * m.size)
                bumpOffTheLogo (m, now);
            return;
        case Moth::flee:
            steer (m, m.target, dt, m.kind == Moth::intruder ? 1.45f : 1.3f,
                   m.kind == Moth::intruder ? 1.9f : 0.6f);
            // Three sizes beyond the edge the whole moth is out of view. It is only marked here;
            // updateMoths erases it after the loop, since erasing now would shift the indices.
            if (!getLocalBounds().toFloat().expanded (3.0f * m.size).contains (m.position))
                m.dead = true;
            return;
        case Moth::approach:
        {
            // Follows a perched moth by id. If that one has gone or taken off there is no place
            // left to win, so a new target is chosen.
            auto* other = findMoth (m.targetMoth);
            if (other == nullptr || other->flying)
            {
                chooseTarget (m, now, scene);
                return;
            }
            steer (m, other->position, dt, 1.15f, 0.8f);
            m.target = other->position;
            if (m.position.getDistanceFrom (other->position) < 3.2f * other->size)
            {
                // It takes the other's place: the other is chased off its perch.
                const auto place = other->position;
                // The perch is copied first because takeOff resets these fields on the other moth.
                // The winner then carries on as an ordinary seeker with the inherited perch.
                const auto kind = other->perchKind;
                const auto component = other->perchComponent;
                const auto glyph = other->glyph;
                takeOff (*other, now);
                // Half of the chased moths leave altogether, the others look for a new place.
                if (random.nextBool())
                    flee (*other, m.position);
                else
                    chooseTarget (*other, now, scene);
                m.state = Moth::seek;
                m.target = place;
                m.perchKind = kind;
                m.perchComponent = component;
                m.glyph = glyph;
                m.actionTime = now;
            }
            return;
        }
        case Moth::dive:
            // A dive has two phases, told apart by diveArrivalTime: flying to the lamp point, then
            // sinking into it.
            if (m.diveArrivalTime < 0.0)
            {
                steer (m, m.target, dt, 0.9f, 0.25f);
                if (m.position.getDistanceFrom (m.target) < 0.5f * m.size)
                    m.diveArrivalTime = now;
                return;
            }
            else
            {
                // Runs from 0 to 1 in 0.9 s. Halfway, after 0.45 s, the scale is 0.55 and the
                // alpha 0.5, while the moth spins and is drawn onto the point; at 1 it is dead.
                const auto k = (float) ((now - m.diveArrivalTime) / 0.9);
                m.scale = juce::jmax (1.0f - 0.9f * k, 0.05f);
                m.alpha = juce::jmax (1.0f - k, 0.0f);
                m.heading += 5.0f * (float) dt;
                m.position += (m.target - m.position) * juce::jmin (4.0f * (float) dt, 1.0f);
                if (k >= 1.0f)
                    m.dead = true;
                return;
            }
        case Moth::chase:
        {
            auto* intruder = findMoth (m.partner);
            // The chase ends when the intruder is gone or its time is up. The defender then
            // returns to its mate's side, or finds another target if it has no settled mate.
            // actionTime is set here because perchNearMate leaves it alone.
            if (intruder == nullptr || now > m.chaseUntil)
            {
                m.partner = -1;
                m.state = Moth::seek;
                if (!perchNearMate (m, 1.8f, 3.2f))
                    chooseTarget (m, now, scene);
                m.actionTime = now;
                return;
            }
            // Aims at where the intruder will be in 0.3 s, which cuts corners instead of trailing
            // behind.
            steer (m, intruder->position + intruder->velocity * 0.3f, dt, 1.7f, 0.5f);
            // A clash throws both in random directions. It repeats on each tick while they are
            // this close.
            if (m.position.getDistanceFrom (intruder->position) < 1.4f * m.size)
            {
                m.velocity += along (twoPi * random.nextFloat()) * (6.0f * m.size);
                intruder->velocity += along (twoPi * random.nextFloat()) * (7.0f * intruder->size);
                intruder->wobble = -intruder->wobble;
            }
            return;
        }
        default:
            return;
    }
}

// Handles one contact with the logo: the rebound, a possible flicker, and either the next bump or,
// after the last one, what the moth does instead.
void EasterEggOverlay::bumpOffTheLogo (Moth& m, double now)
{
    auto dir = m.position - m.target;
    if (dir.getDistanceFromOrigin() < 0.01f)
        dir = { random.nextFloat() - 0.5f, 1.0f };
    dir /= dir.getDistanceFromOrigin();
    const auto k = random.nextFloat() - 0.5f;
    // The rebound is 7 sizes per second away from the point hit plus up to 4 sideways, along the
    // direction turned by a quarter turn.
    m.velocity = { 7.0f * m.size * dir.x - 8.0f * m.size * k * dir.y,
                   7.0f * m.size * dir.y + 8.0f * m.size * k * dir.x };
    m.nextBumpTime = now + 0.18 + 0.45 * random.nextDouble();
    --m.bumpsLeft;

    if (random.nextFloat() < 0.3f)
    {
        flickerStart = now;
        flickerDuration = 0.12 + 0.25 * random.nextDouble();
        flickerSeed = random.nextInt();
    }

    if (m.bumpsLeft > 0)
    {
        // The next hit lands near the last one where possible, so a series of bumps stays in one
        // area.
        m.target = bannerPoint (m.target, 1.6f * m.size);
        return;
    }
    // One draw decides everything. Other kinds settle on the ink with 40 percent, flee with 20,
    // start another 3 to 8 bumps with 20 and dive with 20. Disco moths wander for the first 55
    // percent, which covers the ink range entirely and leaves 5 percent for fleeing.
    const auto r = random.nextFloat();
    if (m.kind == Moth::disco && r < 0.55f)
    {
        m.state = Moth::seek;
        m.perchKind = Moth::freePoint;
        m.target = wanderPoint (m);
        m.actionTime = now;
    }
    else if (r < 0.4f)
    {
        m.state = Moth::seek;
        m.perchKind = Moth::logoInk;
        m.target = bannerPoint (m.position, 3.0f * m.size);
        m.actionTime = now;
    }
    else if (r < 0.6f)
        flee (m, m.position - Point (0.0f, 10.0f)); // downwards
    else if (r < 0.8f)
    {
        m.bumpsLeft = 3 + random.nextInt (6);
        m.target = bannerPoint ({}, 0.0f);
    }
    else
    {
        const auto* lamp = lampPoints[random.nextInt (3)];
        m.state = Moth::dive;
        m.target = logoPoint (lamp[0], lamp[1]);
    }
}

//==============================================================================
void EasterEggOverlay::chooseTarget (Moth& m, double now, Scene s)
{
    // Gives a moth its next goal. It clears old timers, then tries the rules in order: disco, the
    // logo in Delay, another's perch in Filter, mate and brood in pair scenes, and last a general
    // perch. Each rule that applies returns; if nothing at all is available the moth flees.
    m.actionTime = now;
    m.state = Moth::seek;
    m.restWithMateUntil = -1.0;
    m.takeOffAt = -1.0;
    m.flying = true;
    // A logo 60 pixels wide or less is not used as a target.
    const bool logoUsable = hooks.logoBounds && logo().getWidth() > 60;
    // Gives 3 to extraBumps + 2 bumps: 5 means 3 to 7, 6 means 3 to 8. The perch fields are
    // cleared so an old component cannot be taken for the destination.
    const auto startBumping = [&] (int extraBumps)
    {
        m.state = Moth::bump;
        m.bumpsLeft = 3 + random.nextInt (extraBumps);
        m.target = bannerPoint ({}, 0.0f);
        m.perchKind = Moth::freePoint;
        m.perchComponent = nullptr;
        m.glyph = -1;
    };

    if (m.kind == Moth::disco)
    {
        // At most four moths bump when a new one joins. The moth itself is not counted, as its
        // state was set to seek above.
        const auto bumping = std::count_if (moths.begin(), moths.end(),
                                            [] (const Moth& o) { return !o.dead && o.state == Moth::bump; });
        if (logoUsable && bumping < 4 && random.nextFloat() < 0.35f)
            startBumping (5);
        else
        {
            m.perchKind = Moth::freePoint;
            m.perchComponent = nullptr;
            m.glyph = -1;
            m.target = wanderPoint (m);
        }
        return;
    }
    if (s == Scene::Delay && logoUsable && random.nextFloat() < 0.55f)
    {
        startBumping (6);
        return;
    }
    if (s == Scene::Filter && random.nextFloat() < 0.3f)
    {
        // With nobody perched there is no place to take: the moth picks a perch of its own instead.
        for (const auto& other : moths)
        {
            if (&other != &m && !other.dead && !other.flying)
            {
                m.targetMoth = other.id;
                m.state = Moth::approach;
                return;
            }
        }
    }
    if (isPairScene (s) && m.kind != Moth::intruder)
    {
        // A firstOfPair needs a caption or the waveform to lay eggs. findPerch is asked with
        // Engine only for its default weights, and a result other than the waveform is dropped.
        // With all four kinds available that is 0.3 of 0.3, so 9 percent of choices end on the
        // waveform and the rest go beside a caption.
        if (m.kind == Moth::firstOfPair && isBroodScene (s))
        {
            if (showingWaveformPanel() != nullptr && random.nextFloat() < 0.3f &&
                findPerch (m, Scene::Engine) && m.perchKind == Moth::waveform)
                return;
            if (perchBesideCaption (m))
                return;
        }
        if (isHatchingScene (s) && random.nextFloat() < 0.6f && (!larvae.empty() || !eggs.empty()))
        {
            // Larvae come before eggs. The place is 1.6 to 3.2 sizes away from the one picked.
            const auto base = !larvae.empty() ? larvae[(size_t) random.nextInt ((int) larvae.size())].position
                                              : eggs[(size_t) random.nextInt ((int) eggs.size())].position;
            const auto a = twoPi * random.nextFloat();
            const auto distance = m.size * (1.6f + 1.6f * random.nextFloat());
            m.target = clampInto (base + along (a) * distance, shrunk (getLocalBounds().toFloat(), m.size));
            m.perchKind = Moth::freePoint;
            m.perchComponent = nullptr;
            m.glyph = -1;
            return;
        }
        // Nearest and furthest distance from the mate, in sizes: closest together in Lfo, loosest
        // in the others.
        const auto near = s == Scene::Lfo      ? std::pair (1.1f, 1.8f)
                          : s == Scene::Reverb ? std::pair (1.8f, 3.4f)
                                               : std::pair (1.6f, 4.5f);
        if (perchNearMate (m, near.first, near.second))
            return;
    }
    if (!findPerch (m, s))
        flee (m, getLocalBounds().toFloat().getCentre());
}

// Draws a kind of perch by weight, then a spot of that kind. It sets target, perchKind,
// perchComponent and glyph but not the state. False means there is nothing to perch on, or the
// caption drawn holds no letters.
bool EasterEggOverlay::findPerch (Moth& m, Scene s)
{
    std::vector<juce::Label*> captions;
    std::vector<juce::Slider*> knobs;
    collectPerchCandidates (captions, knobs);
    auto* panel = showingWaveformPanel();
    if (panel != nullptr && boundsInOverlay (*panel).getWidth() <= 80.0f)
        panel = nullptr;
    const bool logoUsable = hooks.logoBounds && logo().getWidth() > 60;

    // Kinds that are not available weigh 0 and the rest share the draw. Without a waveform panel
    // the default weights add up to 0.7, so a caption comes up with 0.45 / 0.7, about 64 percent.
    const float weights[4] = {
        captions.empty() ? 0.0f
                         : (s == Scene::Filter  ? 0.5f
                            : s == Scene::Delay ? 0.2f
                                                : 0.45f),
        panel == nullptr ? 0.0f
                         : (s == Scene::Filter  ? 0.38f
                            : s == Scene::Delay ? 0.15f
                                                : 0.3f),
        knobs.empty() ? 0.0f : (s == Scene::Filter ? 0.05f : 0.12f),
        !logoUsable ? 0.0f
                    : (s == Scene::Delay    ? 0.5f
                       : s == Scene::Filter ? 0.07f
                                            : 0.13f),
    };
    const auto total = weights[0] + weights[1] + weights[2] + weights[3];
    if (total <= 0.0f)
        return false;
    // Walks through the weights, taking each off the draw. With weights 0, 0.3, 0.12 and 0.13 the
    // total is 0.55; a draw of 0.35 skips the first, leaves 0.05 after the second and stops at the
    // third, a knob.
    auto e = random.nextFloat() * total;
    int choice = 0;
    while (choice < 3 && (weights[choice] <= 0.0f || e >= weights[choice]))
        e -= weights[choice++];
    // Rounding can walk past the last kind with weight; it falls back to that kind.
    while (weights[choice] <= 0.0f)
        --choice;

    // Relies on the perch kinds being consecutive from caption on, in the same order as the
    // weights.
    m.perchKind = Moth::caption + choice;
    m.glyph = -1;
    m.perchComponent = nullptr;
    switch (m.perchKind)
    {
        case Moth::caption:
        {
            auto& label = *captions[(size_t) random.nextInt ((int) captions.size())];
            auto glyphs = layoutCaptionGlyphs (label);
            std::vector<int> letters;
            for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
                if (!glyphs.getGlyph (i).isWhitespace())
                    letters.push_back (i);
            // perchKind was already set to caption, so it is put back before failing; otherwise
            // the moth would keep a component perch with no component.
            if (letters.empty())
            {
                m.perchKind = Moth::freePoint;
                return false;
            }
            m.glyph = letters[(size_t) random.nextInt ((int) letters.size())];
            m.perchComponent = &label;
            // The direction in which an eater works along the text. It also decides which way the
            // moth faces when it lands.
            m.glyphStep = random.nextBool() ? 1 : -1;
            m.target = toOverlay (label, glyphCentre (label, glyphs.getGlyph (m.glyph)));
            return true;
        }
        case Moth::waveform:
        {
            const auto b = boundsInOverlay (*panel);
            // Stays 1.5 sizes from the sides and one from top and bottom. In a panel 200 wide, a
            // moth of size 20 lands 30 to 170 pixels from the left. A panel too small for the
            // margins leaves only the inner corner.
            m.perchComponent = panel;
            m.target = { b.getX() + 1.5f * m.size +
                             random.nextFloat() * juce::jmax (b.getWidth() - 3.0f * m.size, 0.0f),
                         b.getY() + m.size +
                             random.nextFloat() * juce::jmax (b.getHeight() - 2.0f * m.size, 0.0f) };
            return true;
        }
        case Moth::knob:
        {
            auto& knob = *knobs[(size_t) random.nextInt ((int) knobs.size())];
            const auto b = boundsInOverlay (knob);
            // Aims at the knob's middle: 35 to 65 percent across and 30 to 60 percent down.
            m.perchComponent = &knob;
            m.target = { b.getX() + b.getWidth() / 2.0f + (random.nextFloat() - 0.5f) * 0.3f * b.getWidth(),
                         b.getY() + (0.3f + 0.3f * random.nextFloat()) * b.getHeight() };
            return true;
        }
        default:
            m.target = bannerPoint ({}, 0.0f);
            return true;
    }
}

// Chooses a spot between the two factors, in sizes, from the mate. False when there is no mate or
// when it is flying without a settled target. actionTime is left to the caller.
bool EasterEggOverlay::perchNearMate (Moth& m, float minimumFactor, float maximumFactor)
{
    const auto* mate = findMoth (m.mate);
    if (mate == nullptr || (mate->flying && mate->state != Moth::seek))
        return false;
    // A flying mate is joined where it is going, not where it is now.
    const auto base = mate->flying ? mate->target : mate->position;
    const auto a = twoPi * random.nextFloat();
    m.target =
        base + along (a) * (m.size * (minimumFactor + random.nextFloat() * (maximumFactor - minimumFactor)));
    m.perchComponent = nullptr;
    // Sharing the waveform keeps the component, so both notice when the panel goes away, and the
    // spot is held inside the panel.
    if (mate->perchKind == Moth::waveform && mate->perchComponent != nullptr)
    {
        m.perchKind = Moth::waveform;
        m.perchComponent = mate->perchComponent;
        m.target = clampInto (m.target, shrunk (boundsInOverlay (*mate->perchComponent), 0.6f * m.size));
    }
    else if (mate->perchKind == Moth::logoInk)
        m.perchKind = Moth::logoInk;
    else
        m.perchKind = Moth::freePoint; // beside a caption or a knob is a free point
    m.glyph = -1;
    // The mate may sit near an edge, so the result is also kept one size inside the overlay.
    // Clamping can bring the pair closer than the smallest factor.
    m.target = clampInto (m.target, shrunk (getLocalBounds().toFloat(), m.size));
    m.state = Moth::seek;
    return true;
}

bool EasterEggOverlay::perchBesideCaption (Moth& m)
{
    std::vector<juce::Label*> captions;
    std::vector<juce::Slider*> knobs;
    collectPerchCandidates (captions, knobs);
    std::vector<std::pair<juce::Label*, juce::Rectangle<float>>> texts;
    // Measures the laid-out text rather than the label, which can be much wider than its words.
    // Captions without glyphs are left out.
    for (auto* caption : captions)
    {
        auto glyphs = layoutCaptionGlyphs (*caption);
        if (glyphs.getNumGlyphs() > 0)
            texts.emplace_back (
                caption, glyphs.getBoundingBox (0, -1, true).transformedBy (transformToOverlay (*caption)));
    }
    if (texts.empty())
        return false;
    const auto& [caption, box] = texts[(size_t) random.nextInt ((int) texts.size())];
    // Just past either end of the text, 0.7 sizes out and slightly below the middle line.
    m.target = { random.nextBool() ? box.getRight() + 0.7f * m.size : box.getX() - 0.7f * m.size,
                 box.getCentreY() + 0.15f * m.size };
    m.perchKind = Moth::caption;
    m.perchComponent = caption;
    // perchKind stays caption so that landing here starts a clutch, while glyph -1 says the moth
    // sits on no letter: land does not turn it along the text.
    m.glyph = -1;
    m.state = Moth::seek;
    return true;
}

// Finds a spot in an ellipse around the shared home point, which is the middle of the waveform
// panel when one shows, otherwise of the overlay. The home stays fixed until the disco moths are
// gone.
juce::Point<float> EasterEggOverlay::wanderPoint (Moth& m)
{
    if (!homeSet)
    {
        auto* panel = showingWaveformPanel();
        homePoint =
            panel != nullptr ? boundsInOverlay (*panel).getCentre() : getLocalBounds().toFloat().getCentre();
        homeSet = true;
    }
    Point candidate;
    // Fourteen tries for a free spot; after that the last one is used even if crowded, so a full
    // floor cannot hold up the tick.
    for (int attempt = 0; attempt < 14; ++attempt)
    {
        const auto a = twoPi * random.nextFloat();
        // The square root spreads points evenly over the area; without it they would bunch at the
        // centre. A draw of 0.25 gives half the radius, inside which a quarter of the area lies.
        const auto k = std::sqrt (random.nextFloat());
        candidate = homePoint + Point (std::cos (a) * 4.8f * m.size * k, std::sin (a) * 2.3f * m.size * k);
        const bool crowded = std::any_of (
            moths.begin(), moths.end(),
            [&] (const Moth& o)
            {
                // Flying moths are counted at their targets, so two on the way do not pick the
                // same spot.
                return &o != &m && !o.dead &&
                       (o.flying ? o.target : o.position).getDistanceFrom (candidate) < 0.95f * m.size;
            });
        if (!crowded)
            break;
    }
    return candidate;
}

//==============================================================================
void EasterEggOverlay::meetDefenders (double now)
{
    // An intruder with a partner has already been challenged and is skipped, so each one is chased
    // at most once.
    for (auto& intruder : moths)
    {
        if (intruder.dead || intruder.kind != Moth::intruder || intruder.partner >= 0)
            continue;
        // Prefers a perched secondOfPair, the last in the list if there are several, and turns to
        // the first perched firstOfPair only when there is none.
        Moth* defender = nullptr;
        for (auto& m : moths)
            if (!m.dead && !m.flying && m.kind == Moth::secondOfPair)
                defender = &m;
        if (defender == nullptr)
            for (auto& m : moths)
                if (!m.dead && !m.flying && m.kind == Moth::firstOfPair)
                {
                    defender = &m;
                    break;
                }
        if (defender == nullptr ||
            intruder.position.getDistanceFrom (defender->position) >= 9.0f * defender->size)
            continue;
        // takeOff clears the perch, then the chase is set up for 6 to 9 s. The partner ids link
        // both moths, and the scared mark goes with the intruder's flight.
        takeOff (*defender, now);
        defender->state = Moth::chase;
        defender->partner = intruder.id;
        defender->chaseUntil = now + 6.0 + 3.0 * random.nextDouble();
        intruder.partner = defender->id;
        intruder.scared = true;
        flee (intruder, defender->position);
    }
}

void EasterEggOverlay::runGroupEvent (double now, bool suppressed)
{
    if (now < nextGroupCheckTime)
        return;
    // One check a second at 1 in 35 gives a visitor about every 35 s on average, while a pair
    // rests and no intruder is around.
    nextGroupCheckTime = now + 1.0;
    const bool intruderAround =
        std::any_of (moths.begin(), moths.end(), [] (const Moth& m) { return m.kind == Moth::intruder; });
    const auto restingPairs =
        std::count_if (moths.begin(), moths.end(), [] (const Moth& m) { return !m.flying && m.mate >= 0; });
    if (intruderAround || suppressed || restingPairs < 2 || random.nextInt (35) != 0)
        return;

    const auto before = moths.size();
    // Scene None yields a lone plain moth from an edge, with no mate. The target that spawnMoth
    // chose for it is overwritten below.
    spawnMoth (now, Scene::None);
    if (moths.size() == before)
        return;
    juce::Point<float> sum;
    int mated = 0;
    // Sums the positions of the mated moths, whose average is the middle of the pair. The intruder
    // heads for a point two of its sizes from there, which brings it within reach of
    // meetDefenders.
    for (const auto& m : moths)
        if (m.mate >= 0)
            sum += m.position, ++mated;
    auto& intruder = moths.back();
    intruder.kind = Moth::intruder;
    intruder.mate = -1;
    const auto centre = sum / (float) juce::jmax (mated, 1);
    intruder.target = centre + along (twoPi * random.nextFloat()) * (2.0f * intruder.size);
    intruder.state = Moth::seek;
    intruder.perchKind = Moth::freePoint;
    intruder.perchComponent = nullptr;
    intruder.glyph = -1;
    intruder.actionTime = now;
}

//==============================================================================
void EasterEggOverlay::crawlTo (Moth& m, juce::Point<float> target)
{
    // Only notes the goal; updatePerched does the turning and walking on later ticks.
    m.crawlTarget = target;
    m.crawling = true;
}

// The next glyph an eater moves on to: the first uneaten letter onwards in its direction, turning
// once at the end of the text; -1 when every letter is gone.
int EasterEggOverlay::nextGlyphToEat (Moth& m, juce::Label& caption) const
{
    // Glyphs without a record, or beyond the end of it, count as uneaten. The search starts beside
    // the current glyph. Of five letters with number 4 eaten, a moth on 3 going right finds
    // nothing, turns and gets 2 if that is left.
    auto glyphs = layoutCaptionGlyphs (caption);
    const std::vector<float>* eaten = nullptr;
    for (const auto& record : trackedLabels)
        if (record.label.get() == &caption)
            eaten = &record.eaten;
    const auto search = [&] (int step)
    {
        for (int i = m.glyph + step; i >= 0 && i < glyphs.getNumGlyphs(); i += step)
            if (!glyphs.getGlyph (i).isWhitespace() &&
                (eaten == nullptr || i >= (int) eaten->size() || (*eaten)[(size_t) i] < 1.0f))
                return i;
        return -1;
    };
    if (const auto onwards = search (m.glyphStep); onwards >= 0)
        return onwards;
    // The new direction is kept in the moth, so it carries on that way and updatePerched places it
    // on the proper side of the letter.
    m.glyphStep = -m.glyphStep;
    return search (m.glyphStep);
}

// The checks run in order of priority and most of them end the tick: lost perch, rest, take-off,
// end of the stay, crawling. Only a moth with none of these eats, lays eggs and, once its pause is
// over, decides on something new.
void EasterEggOverlay::updatePerched (Moth& m, double now, double dt, Scene s)
{
    const auto fdt = (float) dt;
    // Filter moths crawl, chew and eat at twice the pace.
    const auto crawlFactor = s == Scene::Filter ? 2.0f : 1.0f;
    auto* mate = findMoth (m.mate);
    const auto matePerched = [&] { return mate != nullptr && !mate->flying; };

    if (onComponent (m) && !isShownInEditor (m.perchComponent.get()))
    {
        leave (m, now, s);
        return;
    }
    // With a mate beside it a moth twitches every 1.2 to 4.2 s, alone every 2.5 to 8.5 s.
    // paintMoth animates from twitchTime.
    if (now >= m.nextTwitchTime)
    {
        m.twitchTime = now;
        m.nextTwitchTime =
            now + (matePerched() ? 1.2 + 3.0 * random.nextDouble() : 2.5 + 6.0 * random.nextDouble());
    }
    // A positive value is the end of a rest beside the mate, -1 means none and -2 that it is still
    // crawling there. The rest also ends when the mate flies off; the moth then walks 1.3 sizes
    // forward.
    if (m.restWithMateUntil > 0.0)
    {
        if (now < m.restWithMateUntil && matePerched())
            return;
        m.restWithMateUntil = -1.0;
        crawlTo (m, m.position + along (m.heading) * (1.3f * m.size));
        return;
    }
    // Set by the mate when it took off, so the pair leaves shortly after one another.
    if (m.takeOffAt > 0.0 && now >= m.takeOffAt)
    {
        m.takeOffAt = -1.0;
        takeOff (m, now);
        m.state = Moth::seek;
        // flee needs a point to run from, so the mate's target is mirrored through this moth. At
        // (100, 100) with a target of (100, -900) that point is (100, 1100), and the moth flies up
        // after its mate.
        if (mate == nullptr)
            chooseTarget (m, now, s);
        else if (mate->state == Moth::flee)
            flee (m, m.position * 2.0f - mate->target); // follows its mate out
        else if (!perchNearMate (m, 1.1f, 1.8f))
            chooseTarget (m, now, s);
        return;
    }
    if (now >= m.perchUntil)
    {
        if (m.kind == Moth::intruder || random.nextFloat() < 0.5f)
            flee (m, m.position + Point (0.0f, 10.0f)); // upwards
        else
            leave (m, now, s);
        // Only in Lfo does the mate follow, 0.4 to 1.2 s later.
        if (s == Scene::Lfo && matePerched())
            mate->takeOffAt = now + 0.4 + 0.8 * random.nextDouble();
        return;
    }
    if (m.crawling)
    {
        const auto d = m.crawlTarget - m.position;
        const auto dist = d.getDistanceFromOrigin();
        if (dist < 0.8f)
        {
            m.crawling = false;
            // Arriving with the value -2 means the moth came to rest with its mate. Both get the
            // same end time, and the mate stops crawling so it does not walk away. If the mate has
            // left, the moth just pauses.
            if (m.restWithMateUntil < -1.5 && matePerched())
            {
                // Tail to tail with its mate.
                m.heading = mate->heading + pi;
                m.restWithMateUntil = mate->restWithMateUntil = now + 4.0 + 6.0 * random.nextDouble();
                mate->crawling = false;
            }
            else
            {
                m.restWithMateUntil = -1.0;
                m.actionTime = m.perchKind == Moth::caption && m.glyph >= 0
                                   ? now + (1.0 + 1.6 * random.nextDouble()) / crawlFactor
                                   : now + 1.2 + 2.5 * random.nextDouble();
            }
            return;
        }
        const auto difference = wrapAngle (headingOf (d) - m.heading);
        turnTowards (m.heading, headingOf (d), 3.5f * fdt);
        // It walks only when facing within 0.6 radians, about 34 degrees, of the goal and
        // otherwise turns on the spot. The difference is taken before this tick's turn.
        if (std::abs (difference) < 0.6f)
        {
            // The pace swings between 0.5 and 1.3 sizes per second, which looks like steps; the id
            // shifts the rhythm from moth to moth. Limiting it to the distance keeps it from
            // overshooting.
            const auto pace =
                (0.9f + 0.4f * std::sin (9.0f * (float) now + (float) m.id)) * m.size * fdt * crawlFactor;
            m.position += d * (juce::jmin (pace, dist) / dist);
        }
        return;
    }

    if (matePerched() && (s == Scene::Reverb || s == Scene::Lfo))
        turnTowards (m.heading, headingOf (mate->position - m.position), 1.2f * fdt);
    // Feeding goes on each tick while the moth sits still, at a point 0.32 sizes ahead of its
    // centre, where the head is. Amounts are scaled by the step, so the speed does not depend on
    // the tick rate.
    if (isEater (m, s) && m.perchComponent != nullptr)
    {
        const auto head = m.position + along (m.heading) * (0.32f * m.size * m.scale);
        if (m.perchKind == Moth::waveform)
            chewHole (*m.perchComponent, head, m.size, crawlFactor * fdt);
        else if (auto* caption = dynamic_cast<juce::Label*> (m.perchComponent.get());
                 caption != nullptr && m.perchKind == Moth::caption && m.glyph >= 0)
            eatGlyph (*caption, m.glyph, 0.55f * fdt * crawlFactor, head.x);
    }

    if (m.eggsLeft >= 1 && now >= m.nextEggTime)
    {
        // Dropped behind the body with a small scatter so the eggs do not form a line.
        auto tail = m.position - along (m.heading) * (0.42f * m.size);
        tail.y += (random.nextFloat() - 0.5f) * 0.35f * m.size;
        tail.x += (random.nextFloat() - 0.5f) * 0.35f * m.size;
        layEgg (tail, isHatchingScene (s) ? now + 8.0 + 8.0 * random.nextDouble() : -1.0);
        --m.eggsLeft;
        m.nextEggTime = now + 0.35 + 0.4 * random.nextDouble();
        // A pause of 2 to 5 s after the last egg, before the check further down sends the moth
        // away.
        if (m.eggsLeft == 0)
            m.actionTime = now + 2.0 + 3.0 * random.nextDouble();
        return;
    }

    // Tested ahead of the pause so that this moth goes as soon as its 2 to 6 s are over.
    if (m.kind == Moth::secondOfPair && s == Scene::Wandering && now >= m.leaveTime)
        return leave (m, now, s);
    // Everything below is a decision made once per pause. Each path leaves, starts a crawl or sets
    // a new actionTime; one that did none of these would draw again on every tick.
    if (now < m.actionTime)
        return;
    if (m.kind == Moth::firstOfPair && m.eggsLeft == 0 && isBroodScene (s) &&
        (m.perchKind == Moth::caption || m.perchKind == Moth::waveform))
        return leave (m, now, s);
    if (isHatchingScene (s) && mate != nullptr && now >= m.leaveTime)
        return leave (m, now, s);
    if (m.kind == Moth::disco)
    {
        // Per decision 12 percent leave, 33 percent move to another spot and the rest stay put. A
        // spot over 2.5 sizes away is approached only 40 percent of the way, so they shuffle
        // rather than march.
        const auto r = random.nextFloat();
        if (r < 0.12f)
            return leave (m, now, s);
        if (r < 0.45f)
        {
            auto spot = wanderPoint (m);
            if (spot.getDistanceFrom (m.position) > 2.5f * m.size)
                spot = m.position + (spot - m.position) * 0.4f;
            crawlTo (m, spot);
        }
        m.actionTime = now + 2.0 + 4.0 * random.nextDouble();
        return;
    }
    if (matePerched() && m.kind != Moth::intruder && (s == Scene::Lfo || s == Scene::Reverb) &&
        restlessBesideMate (m, *mate, now, s))
        return;
    if (isEater (m, s) && random.nextFloat() < (s == Scene::Filter ? 0.06f : 0.1f))
        return leave (m, now, s);

    switch (m.perchKind)
    {
        case Moth::logoInk:
            crawlTo (m, bannerPoint (m.position, 2.5f * m.size));
            return;
        case Moth::waveform:
        {
            // Turns up to 1.2 radians either way and goes 0.6 to 1.6 sizes, held inside the panel.
            const auto a = m.heading + (random.nextFloat() - 0.5f) * 2.4f;
            const auto step = along (a) * ((random.nextFloat() + 0.6f) * m.size);
            crawlTo (m, clampInto (m.position + step, shrunk (boundsInOverlay (*m.perchComponent), m.size)));
            return;
        }
        case Moth::caption:
        {
            auto* caption = dynamic_cast<juce::Label*> (m.perchComponent.get());
            // Moths that do not eat, and those beside the text, simply wait another 2 to 5 s.
            if (!isEater (m, s) || m.glyph < 0 || caption == nullptr)
            {
                m.actionTime = now + 2.0 + 3.0 * random.nextDouble();
                return;
            }
            const auto* record = [&]() -> const TrackedLabel*
            {
                for (const auto& t : trackedLabels)
                    if (t.label.get() == caption)
                        return &t;
                return nullptr;
            }();
            const bool glyphGone = record != nullptr && m.glyph < (int) record->eaten.size() &&
                                   record->eaten[(size_t) m.glyph] >= 1.0f;
            // The letter is not finished yet: look again in 0.4 s while the feeding above
            // continues.
            if (!glyphGone)
            {
                m.actionTime = now + 0.4;
                return;
            }
            const auto next = nextGlyphToEat (m, *caption);
            if (next < 0)
                return leave (m, now, s);
            m.glyph = next;
            auto glyphs = layoutCaptionGlyphs (*caption);
            // Stops 0.3 sizes short of the letter's centre in the direction of travel, which puts
            // the head, 0.32 sizes ahead, almost exactly on it.
            crawlTo (m, toOverlay (*caption, glyphCentre (*caption, glyphs.getGlyph (next))) -
                            Point ((float) m.glyphStep * 0.3f * m.size, 0.0f));
            return;
        }
        default:
        {
            // On knobs and free points it moves half a size every other time on average and
            // otherwise stays.
            const auto a = twoPi * random.nextFloat();
            m.crawlTarget = m.position + along (a) * (0.5f * m.size);
            m.crawling = random.nextBool();
            m.actionTime = now + 2.0 + 4.0 * random.nextDouble();
            return;
        }
    }
}

// A pair perched in the Lfo and Reverb scenes shuffles about: one crawls behind the other to rest tail
// to tail, moves round it, or (Lfo) flies off and has its mate follow. False when none of it happens.
bool EasterEggOverlay::restlessBesideMate (Moth& m, Moth& mate, double now, Scene s)
{
    if (s == Scene::Lfo && mate.restWithMateUntil < 0.0 &&
        m.position.getDistanceFrom (mate.position) < 6.0f * m.size && random.nextFloat() < 0.2f)
    {
        crawlTo (m, mate.position - along (mate.heading) * (0.8f * m.size));
        // Marks the rest as pending; updatePerched turns it into an end time when the crawl
        // arrives.
        m.restWithMateUntil = -2.0;
        return true;
    }
    if (random.nextFloat() < 0.55f)
    {
        // Keeps roughly to its present side of the mate, within 0.7 radians, so it moves round it
        // in short arcs: 1.3 sizes away in Lfo and 2.4 in Reverb.
        const auto a = headingOf (m.position - mate.position) + (random.nextFloat() - 0.5f) * 1.4f;
        crawlTo (m, mate.position + along (a) * ((s == Scene::Lfo ? 1.3f : 2.4f) * m.size));
        return true;
    }
    if (s == Scene::Lfo && random.nextFloat() < 0.12f)
    {
        // leave may choose a spot beside the mate again, so findPerch replaces that with one
        // elsewhere. The mate is then told to follow after 0.4 to 1.2 s.
        leave (m, now, s);
        if (findPerch (m, s))
        {
            m.state = Moth::seek;
            m.actionTime = now;
        }
        else
            flee (m, m.position + Point (0.0f, 10.0f));
        mate.takeOffAt = now + 0.4 + 0.8 * random.nextDouble();
        return true;
    }
    return false;
}

//==============================================================================
void EasterEggOverlay::collectMothAreas (std::vector<juce::Rectangle<int>>& areas) const
{
    for (const auto& m : moths)
    {
        // Half the side of the square a moth covers, with 5 pixels to spare. Disco moths get more
        // because they hop and sway. At size 20 and full scale it is 23 for the others, 30 for
        // disco. Rounding goes outwards.
        const auto half = (m.kind == Moth::disco ? 1.25f : 0.9f) * m.size * m.scale + 5.0f;
        areas.push_back (
            juce::Rectangle<float> (m.position - Point (half, half), m.position + Point (half, half))
                .getSmallestIntegerContainer());
    }
}

void EasterEggOverlay::prepareMothSprites (juce::Colour tint)
{
    // Remembered so that paintMoth can tell when the sprites no longer match the theme.
    spriteTint = tint;
    // One halving with bilinear sampling averages 2 x 2 pixels: the small moths alias less.
    const auto sprite = [] (const juce::Image& source, juce::Colour colour)
    {
        if (!source.isValid())
            return juce::Image();
        const auto w = juce::jmax (1, source.getWidth() / 2), h = juce::jmax (1, source.getHeight() / 2);
        const auto half = source.rescaled (w, h, juce::Graphics::highResamplingQuality);
        // A software image, since the pixels are written one by one. Only the alpha of the source
        // is used; its colours are replaced by the tint.
        juce::Image tinted (juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                tinted.setPixelAt (x, y, colour.withAlpha (half.getPixelAt (x, y).getAlpha()));
        return tinted;
    };
    openSprite = sprite (openMothImage, tint);
    restSprite = sprite (restMothImage, tint);
    shadowSprite = sprite (restMothImage, juce::Colours::black);
}

void EasterEggOverlay::paintMoth (juce::Graphics& g, const Moth& m)
{
    if (m.alpha <= 0.01f)
        return;
    // Sprites are built on first use and again when the remapped colour changes, not on each
    // paint.
    if (const auto tint = QuenTheme::remapColour (mothTint); tint != spriteTint || !openSprite.isValid())
        prepareMothSprites (tint);
    const auto& image = m.flying ? openSprite : restSprite;
    if (!image.isValid())
        return;
    // Scaled by the sprite's width, so a moth at scale 1 is m.size pixels wide.
    const auto drawScale = m.scale * m.size / (float) image.getWidth();
    const auto t = lastTickTime;
    // Centred on the point: half its size back, scaled, turned, moved there.
    const auto draw = [&] (const juce::Image& sprite, Point at, float xScale, float rotation, float alpha)
    {
        // Only the alpha of this colour has an effect: it sets the opacity of the image, whose own
        // colours are drawn.
        g.setColour (juce::Colours::black.withAlpha (alpha));
        g.drawImageTransformed (sprite,
                                juce::AffineTransform::translation (-0.5f * (float) sprite.getWidth(),
                                                                    -0.5f * (float) sprite.getHeight())
                                    .scaled (xScale, drawScale)
                                    .rotated (rotation)
                                    .translated (at),
                                false);
    };

    if (m.flying)
    {
        // Two wing beats out of phase give the flutter.
        const auto p = twoPi * 11.0 * t + 1.7 * m.id;
        draw (image, m.position, drawScale * (0.7f * (float) std::abs (std::sin (p)) + 0.3f), m.heading,
              0.75f * m.alpha);
        draw (image, m.position, drawScale * (0.7f * (float) std::abs (std::cos (p)) + 0.3f), m.heading,
              0.35f * m.alpha);
        return;
    }

    // A twitch narrows the moth for 0.3 s, down to 0.8 of its width after 0.15 s.
    auto squash = 1.0f;
    if (const auto sinceTwitch = t - m.twitchTime; sinceTwitch >= 0.0 && sinceTwitch < 0.3)
        squash = 1.0f - 0.2f * (float) std::sin (pi * sinceTwitch / 0.3);
    // A half-pixel tremble along the body for plain moths sitting on text or waveform.
    Point offset;
    if (m.kind == Moth::plain && (m.perchKind == Moth::caption || m.perchKind == Moth::waveform) &&
        !m.crawling)
        offset = along (m.heading) * (0.5f * (float) std::sin (17.0 * t));
    auto rotation = m.crawling ? 0.07f * (float) std::sin (14.0 * t + m.id) : 0.0f;
    if (m.kind == Moth::disco)
    {
        // Each beat lifts the moth, and the lift fades to about 41 percent after 0.1 s. At size 20
        // and discoLevel 0.65 it starts at 6 pixels. Even ids also narrow briefly on the beat, and
        // odd and even ones sway in opposite directions.
        const auto e = t - lastBeatTime;
        const auto level = discoLevel + 0.35f;
        offset.y -= (float) std::exp (-9.0 * e) * m.size * 0.3f * level;
        if (e < 0.18 && m.id % 2 == 0 && squash > 0.82f)
            squash = 0.82f;
        rotation += 0.32f * level * (float) std::sin (twoPi * 1.9 * t + pi * (float) (m.id % 2));
    }
    else if (m.restWithMateUntil > 0.0)
        squash = juce::jmin (squash, 0.97f + 0.03f * (float) std::sin (6.0 * t));

    // Drawn before the moth so that it lies underneath. Its shift is added after the rotation, so
    // the shadow falls to the lower right whichever way the moth faces.
    draw (shadowSprite, m.position + offset + Point (1.2f, 1.8f), drawScale * squash, m.heading + rotation,
          0.35f * m.alpha);
    draw (image, m.position + offset, drawScale * squash, m.heading + rotation, 0.94f * m.alpha);
}
} // namespace Quendral
