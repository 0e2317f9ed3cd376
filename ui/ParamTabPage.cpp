// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/ParamTabPage.h"

namespace
{
constexpr int topMargin = 4; // above the first item, and below the last
constexpr int headingHeight = 26;
constexpr int spaceAboveHeading = 30; // before every heading but a first one
constexpr int spaceBelowHeading = 13;
constexpr int rowHeight = 33;
constexpr int emptyPageHeight = 8;

// The first section of the Oscillators page has no heading: the tab's name already says it.
constexpr const char* hiddenHeading = "OSCILLATOR";
} // namespace

ParamTabPage::ParamTabPage (juce::AudioProcessorValueTreeState& state, int tabNumber)
{
    for (const auto& info : SurlaParam::table())
    {
        if (info.page != tabNumber)
            continue;

        if (info.section != nullptr && ! juce::String (info.section).equalsIgnoreCase (hiddenHeading))
        {
            auto* label = labels.add (new SectionLabel (info.section));
            addAndMakeVisible (label);
            items.push_back ({ true, label, nullptr });
        }

        auto* row = rows.add (new ParamRow (state, info));
        addAndMakeVisible (row);
        items.push_back ({ false, nullptr, row });
    }
}

void ParamTabPage::resized()
{
    const auto width = getWidth();

    if (items.empty())
    {
        setSize (width, emptyPageHeight);
        return;
    }

    int y = topMargin;
    for (size_t i = 0; i < items.size(); ++i)
    {
        const auto& item = items[i];
        if (item.isHeading)
        {
            const auto top = i == 0 ? y : y + spaceAboveHeading;
            item.label->setBounds (0, top, width, headingHeight);
            y = top + headingHeight + spaceBelowHeading;
        }
        else
        {
            item.row->setBounds (0, y, width, rowHeight);
            y += rowHeight;
        }
    }

    setSize (width, y + topMargin);
}
