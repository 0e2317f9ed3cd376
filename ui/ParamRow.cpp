// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/ParamRow.h"

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
constexpr int labelWidth = 140;
constexpr int valueWidth = 78;
constexpr int sliderGap = 20;  // between the slider's right end and the value column
constexpr int sliderInset = 4; // above and below the slider
constexpr float labelHeight = 17.0f;
constexpr float labelTracking = 0.18f;
constexpr float valueHeight = 15.0f;
constexpr float valueTracking = 0.1f;
} // namespace

ParamRow::ParamRow (juce::AudioProcessorValueTreeState& state, const SurlaParam::Info& info)
    : name (info.name)
{
    slider.setSliderStyle (juce::Slider::LinearHorizontal);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    addAndMakeVisible (slider);

    // Binds nothing when the state has no parameter of this identifier.
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, info.id, slider);

    // Borrowed from the state, which must outlive this row; null when the identifier is unknown,
    // hence the checks before each use.
    param = state.getParameter (info.id);
    // The attachment has already moved the slider to the parameter's value, but no callback was
    // set then, so the first text is fetched here.
    if (param != nullptr)
        valueText = param->getCurrentValueAsText();
    repaint();

    // The attachment moves the slider whenever the parameter changes, whoever changed it.
    slider.onValueChange = [this]
    {
        // The framework notifies slider listeners, the attachment among them, before it calls
        // onValueChange, so the parameter already holds the new value when its text is read.
        if (param != nullptr)
            valueText = param->getCurrentValueAsText();
        repaint();
    };
}

juce::String ParamRow::shownName (const juce::String& name)
{
    // Keys are compared with the whole upper-cased name, so they must be upper case too: "Level A"
    // becomes "LEVEL A" and shows as "LEVEL", while an unlisted name is just upper-cased.
    static const std::pair<const char*, const char*> shortened[] {
        { "PULSE WIDTH A", "WIDTH" }, { "PULSE WIDTH B", "WIDTH" }, { "LEVEL A", "LEVEL" },
        { "LEVEL B", "LEVEL" },       { "DETUNE A", "DETUNE" },     { "DETUNE B", "DETUNE" },
    };

    const auto upper = name.toUpperCase();
    for (const auto& [full, shown] : shortened)
        if (upper == full)
            return shown;
    return upper;
}

void ParamRow::paint (juce::Graphics& g)
{
    drawTrackedText (g, shownName (name), labelArea.toFloat(),
                     SurlaFonts::make (SurlaFonts::dmMonoLight(), labelHeight), SurlaColour::inkMid,
                     juce::Justification::centredLeft, labelTracking);
    drawTrackedText (g, valueText, valueArea.toFloat(),
                     SurlaFonts::make (SurlaFonts::dmMonoRegular(), valueHeight), SurlaColour::accent,
                     juce::Justification::centredRight, valueTracking);
}

void ParamRow::resized()
{
    // Each removal shrinks `area`, so the order sets the layout. At width 500 the label gets 0 to
    // 140, the value 422 to 500 and the gap 402 to 422, which leaves 140 to 402 for the slider.
    auto area = getLocalBounds();
    labelArea = area.removeFromLeft (labelWidth);
    valueArea = area.removeFromRight (valueWidth);
    area.removeFromRight (sliderGap);
    slider.setBounds (area.reduced (0, sliderInset));
}
