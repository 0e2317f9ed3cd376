// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/PatchesPage.h"

#include "presets/FactoryPresets.h"
#include "ui/MouseClick.h"

namespace
{
constexpr int margin = 6; // left of every row, above the first heading, below the last row
constexpr int headingWidth = 200;
constexpr int headingHeight = 22;
constexpr int buttonsBelowHeading = 30; // from a heading's top to its buttons' top
constexpr int buttonHeight = 34;
constexpr int buttonGap = 8;
constexpr int maxButtonWidth = 120;
constexpr int buttonsPerRow = 6;  // the widest group; a wider one would run past the right edge
constexpr int sideAllowance = 52; // taken off the page width before it is shared by six buttons
constexpr int groupPitch = 86;    // from one heading to the next

// The framework's text button, which also clicks for the right or middle button. A patch click
// replaces the whole sound, so only the left button (or the keyboard) may do it: a press of any
// other button is not passed on, and a release that is not the left button's alone first leaves
// the pressed state, so the framework sees no click.
class PatchButton : public juce::TextButton
{
public:
    using juce::TextButton::TextButton;

    void mouseDown (const juce::MouseEvent& e) override
    {
        if (SurlaMouse::isLeftButtonAlone (e.mods))
            juce::TextButton::mouseDown (e);
    }

    void mouseDrag (const juce::MouseEvent& e) override
    {
        if (SurlaMouse::isLeftButtonAlone (e.mods))
            juce::TextButton::mouseDrag (e);
    }

    void mouseUp (const juce::MouseEvent& e) override
    {
        if (! SurlaMouse::isLeftButtonAlone (e.mods))
            juce::TextButton::mouseExit (e);
        juce::TextButton::mouseUp (e);
    }
};
} // namespace

const std::vector<PatchesPage::PresetGroup> PatchesPage::kGroups {
    { "Full", { 0, 8, 12, 1, 14, 17 } },
    { "Mellow", { 2, 3, 4, 18 } },
    { "Short", { 16, 5, 7, 15, 9 } },
    { "Swell", { 10, 11, 6, 13 } },
};

PatchesPage::PatchesPage (SurlaAudioProcessor& p)
    : processor (p)
{
    const auto& names = SurlaPresets::factoryNames();

    for (const auto& group : kGroups)
    {
        addAndMakeVisible (labels.add (new SectionLabel (group.name)));

        for (const auto index : group.indices)
        {
            const auto text =
                juce::isPositiveAndBelow (index, (int) names.size()) ? names[(size_t) index] : juce::String();
            auto* button = buttons.add (new PatchButton (text));
            button->setClickingTogglesState (false);
            button->onClick = [this, index] { SurlaPresets::apply (processor.apvts, index); };
            addAndMakeVisible (button);
        }
    }
}

void PatchesPage::resized()
{
    const auto width = getWidth();
    const auto buttonWidth = juce::jlimit (0, maxButtonWidth, (width - sideAllowance) / buttonsPerRow);

    int y = margin;
    int k = 0;
    for (size_t g = 0; g < kGroups.size(); ++g)
    {
        labels[(int) g]->setBounds (margin, y, headingWidth, headingHeight);

        const auto size = (int) kGroups[g].indices.size();
        for (int j = 0; j < size; ++j)
            buttons[k + j]->setBounds (margin + j * (buttonWidth + buttonGap), y + buttonsBelowHeading,
                                       buttonWidth, buttonHeight);

        k += size;
        y += groupPitch;
    }

    setSize (width, y + margin);
}
