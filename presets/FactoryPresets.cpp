// SPDX-License-Identifier: AGPL-3.0-or-later
#include "presets/FactoryPresets.h"

namespace SurlaPresets
{
namespace
{
    // Holds the factory patches as a table of plain values and writes a chosen one into a
    // parameter state. The table is laid out by parameter; factory() turns it once into one map
    // per patch, while factoryNames() keeps the names in a separate list matched only by position.
    // findPatch() turns a name into an index, and apply() takes an index, clears "sub" and hands
    // the patch's map to write(), which sends each value through setPlain(). A further patch needs
    // this count raised, another column in every row and a name at the same position.
    constexpr int numPatches = 19;

    // One parameter's plain values across the bank, indexed by patch. The array length is fixed,
    // so a row with too many values does not compile, while one with too few is filled up with 0,
    // which for "surface" lies below its minimum of 20.
    struct Row
    {
        // Has to match a parameter identifier exactly, letter case included: setPlain() passes
        // over an id the state has no parameter for, so a misspelt row would change nothing.
        const char* id;
        float values[numPatches];
    };

    // One row per parameter, one column per patch, in bank order. Every patch but the first leaves
    // out "sub"; applying any patch turns it off first.
    // clang-format off
    const Row rows[] {
        //               VEZOZID Classic Damped Calm  Stones Pizz   Sharpy Radio  FullB  ThinB  Flash  Phaser BrPh   ThPha  Swell  Noizy  Clavi  Strng  Sine
        { "waveA",    {  1.0f,   0.7f,   0.05f, 0.8f, 0.04f, 0.59f, 0.59f, 0.15f, 0.25f, 0.1f,  0.75f, 0.35f, 0.15f, 0.85f, 0.3f,  0.5f,  0.05f, 0.3f,  0.0f } },
        { "widthA",   {  0.58f,  0.35f,  0.5f,  0.35f,0.48f, 0.76f, 0.76f, 0.5f,  0.5f,  0.5f,  0.3f,  0.55f, 0.5f,  0.25f, 0.5f,  0.5f,  0.5f,  0.5f,  0.1f } },
        { "levA",     {  0.95f,  0.8f,   0.85f, 0.6f, 0.94f, 0.92f, 0.92f, 0.9f,  0.8f,  0.85f, 0.9f,  0.6f,  0.85f, 0.8f,  0.85f, 0.3f,  0.95f, 0.8f,  0.0f } },
        { "waveB",    {  0.0f,   0.75f,  0.1f,  0.85f,0.51f, 0.775f,0.775f,0.6f,  0.3f,  0.65f, 0.8f,  0.4f,  0.2f,  0.9f,  0.35f, 0.5f,  0.1f,  0.32f, 0.0f } },
        { "widthB",   {  0.1f,   0.4f,   0.5f,  0.3f, 0.72f, 0.56f, 0.56f, 0.35f, 0.55f, 0.4f,  0.28f, 0.6f,  0.5f,  0.2f,  0.55f, 0.5f,  0.5f,  0.52f, 0.1f } },
        { "levB",     {  1.0f,   0.7f,   0.75f, 0.5f, 0.88f, 0.87f, 0.87f, 0.5f,  0.75f, 0.6f,  0.7f,  0.55f, 0.8f,  0.65f, 0.75f, 0.2f,  0.4f,  0.75f, 0.0f } },
        { "detB",     {  0.0f,   9.0f,   8.0f,  10.0f,2.0f,  4.0f,  4.0f,  5.0f,  6.0f,  13.0f, 11.0f, 4.0f,  14.0f, 8.0f,  6.0f,  3.0f,  2.0f,  9.0f,  0.0f } },
        { "ring",     {  1.0f,   0.0f,   0.0f,  0.0f, 0.42f, 0.0f,  0.0f,  0.0f,  0.0f,  0.65f, 0.0f,  0.0f,  0.0f,  0.2f,  0.0f,  0.0f,  0.0f,  0.0f,  0.0f } },
        { "song",     {  0.0f,   0.3f,   0.3f,  0.15f,0.18f, 0.0f,  0.18f, 0.1f,  0.4f,  0.05f, 0.1f,  0.3f,  0.25f, 0.0f,  0.3f,  0.15f, 0.0f,  0.35f, 0.0f } },
        { "pwm",      {  1.0f,   0.45f,  0.3f,  0.15f,0.48f, 0.22f, 0.22f, 0.15f, 0.25f, 0.1f,  0.1f,  0.35f, 0.2f,  0.05f, 0.15f, 0.4f,  0.1f,  0.25f, 0.0f } },
        { "noise",    {  0.0f,   0.0f,   0.04f, 0.0f, 0.0f,  0.05f, 0.0f,  0.0f,  0.0f,  0.0f,  0.05f, 0.08f, 0.0f,  0.15f, 0.0f,  0.6f,  0.0f,  0.0f,  0.0f } },
        { "surface",  {  20.0f,  420.0f, 90.0f, 30.0f,254.0f,417.0f,99.0f, 300.0f,120.0f,400.0f,20.0f, 200.0f,150.0f,250.0f,80.0f, 350.0f,180.0f,140.0f,20.0f } },
        { "depth",    {  1800.0f,2600.0f,850.0f,750.0f,239.0f,213.0f,507.0f,5500.0f,1800.0f,6000.0f,380.0f,2400.0f,3200.0f,4500.0f,1200.0f,2800.0f,5000.0f,2000.0f,100.0f } },
        { "glint",    {  0.0f,   0.2f,   0.35f, 0.1f, 0.78f, 0.0f,  0.4f,  0.5f,  0.15f, 0.7f,  0.55f, 0.2f,  0.25f, 0.4f,  0.3f,  0.2f,  0.35f, 0.2f,  0.0f } },
        { "fA",       {  0.004f, 0.3f,   0.045f,0.3f, 0.039f,0.004f,0.004f,0.01f, 0.8f,  0.005f,0.05f, 0.6f,  0.15f, 0.01f, 1.8f,  0.5f,  0.004f,0.3f,  0.004f } },
        { "fD",       {  2.87f,  1.2f,   0.55f, 1.0f, 0.068f,1.34f, 0.03f, 0.25f, 1.5f,  0.6f,  0.4f,  1.8f,  0.9f,  0.3f,  2.5f,  1.5f,  0.15f, 1.0f,  0.03f } },
        { "hull",     {  0.88f,  0.1f,   0.2f,  0.9f, 0.66f, 1.0f,  1.0f,  0.05f, 0.4f,  0.0f,  0.1f,  0.85f, 0.15f, 0.0f,  0.2f,  0.0f,  0.0f,  0.25f, 0.83f } },
        { "a",        {  1.65f,  0.5f,   0.05f, 1.2f, 0.658f,0.062f,0.062f,0.005f,1.4f,  0.005f,0.02f, 0.9f,  0.25f, 0.01f, 2.2f,  1.0f,  0.004f,0.6f,  1.4f } },
        { "d",        {  3.0f,   0.8f,   0.4f,  1.0f, 1.09f, 0.613f,1.02f, 0.35f, 1.2f,  1.0f,  0.5f,  1.5f,  0.8f,  0.4f,  1.5f,  1.2f,  0.25f, 0.9f,  2.35f } },
        { "s",        {  0.79f,  0.8f,   0.8f,  0.8f, 0.44f, 0.0f,  0.47f, 0.15f, 0.85f, 0.05f, 0.6f,  0.7f,  0.75f, 0.4f,  0.9f,  0.5f,  0.0f,  0.7f,  0.85f } },
        { "r",        {  1.8f,   1.8f,   1.4f,  2.8f, 2.85f, 0.643f,0.643f,0.4f,  2.5f,  1.2f,  0.8f,  3.5f,  1.6f,  0.5f,  3.0f,  2.5f,  0.3f,  2.0f,  2.15f } },
        { "bloom",    {  0.0f,   0.5f,   0.6f,  0.55f,0.63f, 0.56f, 0.56f, 0.1f,  0.55f, 0.0f,  0.2f,  0.5f,  0.35f, 0.1f,  0.7f,  0.3f,  0.0f,  0.5f,  0.0f } },
        { "track",    {  0.0f,   0.55f,  0.6f,  0.3f, 0.58f, 0.35f, 0.35f, 0.6f,  0.4f,  0.5f,  0.2f,  0.5f,  0.55f, 0.4f,  0.3f,  0.2f,  0.6f,  0.45f, 0.0f } },
        { "touch",    {  0.0f,   0.35f,  0.65f, 0.3f, 0.49f, 0.28f, 0.0f,  0.6f,  0.3f,  0.4f,  0.7f,  0.4f,  0.4f,  0.5f,  0.3f,  0.3f,  0.65f, 0.4f,  0.0f } },
        { "flutter",  {  0.23f,  0.15f,  0.05f, 0.3f, 0.25f, 0.1f,  0.1f,  0.0f,  0.1f,  0.0f,  0.0f,  0.2f,  0.05f, 0.0f,  0.1f,  0.15f, 0.0f,  0.2f,  0.16f } },
        { "ensemble", {  0.51f,  0.8f,   0.7f,  0.85f,0.32f, 0.31f, 0.41f, 0.3f,  0.75f, 0.4f,  0.2f,  0.65f, 0.6f,  0.3f,  0.6f,  0.5f,  0.15f, 1.0f,  0.84f } },
        { "wide",     {  1.0f,   0.85f,  0.8f,  0.9f, 0.99f, 0.69f, 1.0f,  0.6f,  0.9f,  0.7f,  0.5f,  0.95f, 0.85f, 0.6f,  0.8f,  0.9f,  0.5f,  1.0f,  0.65f } },
        { "reverb",   {  0.74f,  0.5f,   0.45f, 0.6f, 0.56f, 0.12f, 0.37f, 0.2f,  0.55f, 0.4f,  0.15f, 0.7f,  0.4f,  0.25f, 0.5f,  0.6f,  0.15f, 0.45f, 0.55f } },
        { "bit",      {  0.18f,  0.15f,  0.28f, 0.35f,0.18f, 0.27f, 0.05f, 0.0f,  0.0f,  0.0f,  0.1f,  0.0f,  0.0f,  0.55f, 0.0f,  0.0f,  0.0f,  0.0f,  0.0f } },
        { "out",      {  0.87f,  0.72f,  0.72f, 0.75f,0.72f, 0.72f, 0.72f, 0.72f, 0.72f, 0.68f, 0.75f, 0.7f,  0.72f, 0.65f, 0.72f, 0.68f, 0.72f, 0.7f,  0.33f } },
    };
    // clang-format on

    void setPlain (juce::AudioProcessorValueTreeState& state, const juce::String& id, float value)
    {
        // The parameter takes a proportion of its range, not a plain value: a pulse width of 0.58
        // in the linear range 0.1 to 0.9 is sent as (0.58 - 0.1) / 0.8 = 0.6.
        if (auto* parameter = state.getParameter (id))
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }
} // namespace

const std::vector<Preset>& factory()
{
    // The lambda runs on the first call only, and every later call returns the same bank, so
    // references to its patches stay valid until the program ends.
    static const std::vector<Preset> bank = []
    {
        std::vector<Preset> patches ((size_t) numPatches);
        // Turns rows into columns: the second value of "detB", 9 cents, becomes
        // patches[1]["detB"]. The maps sort by identifier, so the order of the rows above does not
        // affect the order of writing.
        for (const auto& row : rows)
            for (size_t i = 0; i < patches.size(); ++i)
                patches[i][row.id] = row.values[i];

        patches[0]["sub"] = 0.0f; // the only patch that names it
        return patches;
    }();
    return bank;
}

// Reordering this list without the table's columns would put names on the wrong sounds.
// findPatch() searches this list but apply() checks against the bank, so both need the same
// length.
const std::vector<juce::String>& factoryNames()
{
    static const std::vector<juce::String> names { "VEZOZID",   "Classic", "Damped",    "Calm",      "Stones",
                                                   "Short Pizz", "Sharpy",  "Radio FM",  "Full Body", "Thin Bin",
                                                   "Flash",      "Phaser",  "Bright Ph", "Thin Pha",  "Swell",
                                                   "Noizy",      "Clavi Shrt", "Strings", "Sine" };
    return names;
}

// Tries each name as spelt and with dashes, ignoring letter case: "short pizz" and "SHORT-PIZZ"
// both give 5. The whole name has to match, and the first match wins.
std::optional<int> findPatch (const juce::String& name)
{
    const auto& names = factoryNames();
    for (size_t i = 0; i < names.size(); ++i)
        if (name.equalsIgnoreCase (names[i]) || name.equalsIgnoreCase (dashedName ((int) i)))
            return (int) i;

    return std::nullopt;
}

// The index is not checked here, so it has to lie from 0 to 18; findPatch() keeps to that by
// counting over the names.
juce::String dashedName (int index)
{
    return factoryNames()[(size_t) index].replaceCharacter (' ', '-');
}

// Parameters the preset does not name keep their present values, which is why apply() deals with
// "sub" before calling this.
void write (juce::AudioProcessorValueTreeState& state, const Preset& preset)
{
    for (const auto& [id, value] : preset)
        setPlain (state, id, value);
}

void apply (juce::AudioProcessorValueTreeState& state, int index)
{
    const auto& bank = factory();
    // The signed test comes before the cast below, where -1 would turn into a huge index.
    if (index < 0 || index >= (int) bank.size())
        return;

    // Without this, the 18 patches that do not name "sub" would sound with whatever level was set
    // before. The 0 is a proportion, and equals plain 0 because the range starts there.
    if (auto* sub = state.getParameter ("sub"))
        sub->setValueNotifyingHost (0.0f);

    write (state, bank[(size_t) index]);
}
} // namespace SurlaPresets
