/*
 * Expands a compile-time table of string literals into full records on first use, then serves them
 * from one shared vector. Lookups scan that same vector and return a pointer into it, so callers
 * borrow entries and must not delete them.
 */
#include "core/FactoryImpulseResponses.h"

namespace Quendral
{
namespace
{
std::vector<FactoryImpulseResponse> buildCatalogue()
{
    struct Row
    {
        // Plain pointers let the whole table be constexpr, which juce::String members would not
        // allow.
        const char *id, *name, *category, *file, *download;
    };

    static constexpr const char* natural = "Natural Spaces";
    static constexpr const char* springs = "Springs and Resonators";
    static constexpr const char* experimental = "Experimental";

    // Row order becomes catalogue order, so a new row belongs beside the others of its category to
    // keep the groups together.
    static constexpr Row rows[] = {
        { "capricorn_cave", "Capricorn Cave", natural, "QD_IR_CapricornCave.flac",
          "capricorn-ir-sound.flac" },
        { "winter_forest", "Winter Forest", natural, "QD_IR_WinterForest.flac",
          "impulse-responses-forest-impulse-response-sound.flac" },
        { "st_cave", "ST Cave", natural, "QD_IR_STCave.flac", "impulse-responses-ir-st-cave-sound.flac" },
        { "little_bedroom", "Little Bedroom", natural, "QD_IR_LittleBedroom.flac",
          "impulse-responses-little-bedroom-my-bedroom-impulse-response-sound.flac" },
        { "liverpool_hall", "Liverpool Philharmonic Hall", natural, "QD_IR_LiverpoolPhilharmonicHall.flac",
          "ir-liverpool-philharmonic-hall-sound.flac" },
        { "fostex_spring", "Fostex Spring", springs, "QD_IR_FostexSpring.flac",
          "fostex-spring-reverb-impulse-response-fostex-impulse-response-sound.flac" },
        { "lush_spring", "Lush Spring", springs, "QD_IR_LushSpring.flac", "lush-spring-sound.flac" },
        { "wine_tank", "Wine Tank Plate/Spring", springs, "QD_IR_WineTankPlateSpring.flac",
          "liter-wine-tank-plate-spring-impulse-sound.flac" },
        { "car_interior", "Car Interior", experimental, "QD_IR_CarInterior.flac",
          "car-impulse-responses-car-interior-impulse-response-sound.flac" },
        { "elemente_snow", "Elemente Snow", experimental, "QD_IR_ElementeSnow.flac",
          "impulse-responses-elemente-impulse-response-elemente-snow-sound.flac" },
        { "spectral_tail", "Spectral Reverb Tail", experimental, "QD_IR_SpectralReverbTail.flac",
          "impulse-responses-spectral-filters-reverb-tail-sound.flac" },
    };

    std::vector<FactoryImpulseResponse> catalogue;
    catalogue.reserve (std::size (rows));

    // The initialiser follows the member order of FactoryImpulseResponse. The row "capricorn_cave"
    // gets the id "quendral.factory.ir.capricorn_cave" and the path "Impulse
    // Responses/QD_IR_CapricornCave.flac"; licence and kind are the same for each row.
    for (const auto& row : rows)
        catalogue.push_back ({ juce::String ("quendral.factory.ir.") + row.id, row.name, row.category,
                               juce::String ("Impulse Responses/") + row.file, row.download, "CC0",
                               AssetReference::Kind::impulseResponse });

    return catalogue;
}
} // namespace

const std::vector<FactoryImpulseResponse>& factoryImpulseResponses()
{
    // A function-local static is built by the first caller, even when several threads arrive
    // together. Since the vector is const, it does not reallocate, and pointers to its entries
    // stay valid until the program shuts down.
    static const std::vector<FactoryImpulseResponse> catalogue = buildCatalogue();
    return catalogue;
}

const FactoryImpulseResponse* findFactoryImpulseResponse (const juce::String& id)
{
    // The full id with its prefix is compared, so "capricorn_cave" alone finds nothing.
    for (const auto& entry : factoryImpulseResponses())
        if (entry.id == id)
            return &entry;

    return nullptr;
}
} // namespace Quendral
