// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/SurlaLookAndFeel.h"

#include "ui/Fonts.h"
#include "ui/SurlaColour.h"
#include "ui/TrackedText.h"

namespace
{
constexpr float buttonTextHeight = 15.0f;
// A fraction of the text height: 0.12 x 15 adds 1.8 pixels between letters.
constexpr float buttonTracking = 0.12f;
constexpr float smallTextHeight = 14.0f; // slider text boxes and labels
constexpr float thumbDiameter = 11.0f;
constexpr float thumbOutline = 1.2f;
constexpr float trackRaise = 2.0f; // the track sits this far above the slider's centre
} // namespace

SurlaLookAndFeel::SurlaLookAndFeel()
{
    setColour (juce::ResizableWindow::backgroundColourId, SurlaColour::bg);
    setColour (juce::Slider::backgroundColourId, SurlaColour::line);
    setColour (juce::Slider::trackColourId, SurlaColour::line);
    setColour (juce::Slider::thumbColourId, SurlaColour::ink);
    // Both backgrounds are transparent because drawButtonBackground ignores the colour it is
    // handed and picks its own from the toggle and hover states.
    setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::buttonOnColourId, juce::Colours::transparentBlack);
    setColour (juce::TextButton::textColourOffId, SurlaColour::inkDim);
    setColour (juce::TextButton::textColourOnId, SurlaColour::bg);
    setColour (juce::Label::textColourId, SurlaColour::inkMid);
}

void SurlaLookAndFeel::drawButtonBackground (juce::Graphics& g,
                                             juce::Button& button,
                                             const juce::Colour&,
                                             bool isHighlighted,
                                             bool)
{
    // Half-pixel inset so a one-pixel outline lands on whole pixels. Pressed looks like hovered.
    const juce::Rectangle<float> r (0.5f,
                                    0.5f,
                                    juce::jmax ((float) button.getWidth() - 1.0f, 0.0f),
                                    juce::jmax ((float) button.getHeight() - 1.0f, 0.0f));

    // The toggle state wins over hovering: a toggled button is a solid block with no outline and
    // does not react to the mouse.
    if (button.getToggleState())
    {
        g.setColour (SurlaColour::ink);
        g.fillRect (r);
        return;
    }

    g.setColour (isHighlighted ? SurlaColour::inkMid : SurlaColour::line);
    g.drawRect (r, 1.0f);
}

// Follows the same precedence as the background, so the pale text appears only on the solid fill.
// The off colour is looked up through the button, so a single button can override it; the other
// two are fixed.
void SurlaLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool isHighlighted, bool)
{
    const auto colour = button.getToggleState() ? SurlaColour::bg
                        : isHighlighted         ? SurlaColour::inkMid
                                                : button.findColour (juce::TextButton::textColourOffId);

    // Upper-cased only for drawing; the button's own text keeps its case.
    drawTrackedText (g,
                     button.getButtonText().toUpperCase(),
                     button.getLocalBounds().toFloat(),
                     SurlaFonts::make (SurlaFonts::dmMonoLight(), buttonTextHeight),
                     colour,
                     juce::Justification::centred,
                     buttonTracking);
}

// Draws every linear style as a horizontal hairline with one thumb; the style and the minimum and
// maximum positions are ignored. `sliderPos` is the x of the thumb's centre.
void SurlaLookAndFeel::drawLinearSlider (juce::Graphics& g,
                                         int x,
                                         int y,
                                         int width,
                                         int height,
                                         float sliderPos,
                                         float,
                                         float,
                                         juce::Slider::SliderStyle,
                                         juce::Slider&)
{
    // With y 0 and height 24 the track lies at 10, and the thumb, centred on the track, spans 4.5
    // to 15.5.
    const auto cy = (float) y + (float) height * 0.5f - trackRaise;

    g.setColour (SurlaColour::line);
    g.drawLine ((float) x, cy, (float) (x + width), cy, 1.0f);

    const auto radius = thumbDiameter * 0.5f;
    const juce::Rectangle<float> thumb (sliderPos - radius, cy - radius, thumbDiameter, thumbDiameter);
    // Filled with the page colour after the track is drawn, so the hairline does not show through
    // the thumb. The outline goes on last, straddling the edge.
    g.setColour (SurlaColour::bg);
    g.fillEllipse (thumb);
    g.setColour (SurlaColour::ink);
    g.drawEllipse (thumb, thumbOutline);
}

juce::Label* SurlaLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    // The base class builds and configures the label; only its font, colour and alignment are
    // replaced. The slider takes ownership of the result.
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (SurlaFonts::make (SurlaFonts::dmMonoLight(), smallTextHeight));
    label->setColour (juce::Label::textColourId, SurlaColour::accent);
    label->setJustificationType (juce::Justification::centredRight);
    return label;
}

// JUCE paints label text in the font returned here, not the one set on the label, so every label
// under this look has the same font, slider text boxes included.
juce::Font SurlaLookAndFeel::getLabelFont (juce::Label&)
{
    return SurlaFonts::make (SurlaFonts::dmMonoLight(), smallTextHeight);
}
