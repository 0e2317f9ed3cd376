// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/TabButtonRow.h"

#include "ui/SurlaColour.h"

namespace
{
constexpr int tabSpacing = 56;
constexpr int underlineHeight = 2;
constexpr int tabBottomClearance = 4; // tabs end this far above the row's bottom, over the rule
const juce::Colour baseRule { 0xffc9c9c9 };
} // namespace

// Does no layout, so tabs should be added before the row gets its bounds. The first tab is
// selected without a callback; the owner shows the first page itself.
void TabButtonRow::addTab (const juce::String& name)
{
    auto* tab = new FlowTabButton();
    tab->text = name.toUpperCase();
    // Taken before the tab is added, so it equals the tab's position. The click handler keeps it
    // for good, which holds only while tabs are just appended.
    const auto index = buttons.size();
    tab->onClick = [this, index] { select (index); };

    buttons.add (tab);
    addAndMakeVisible (tab);

    if (buttons.size() == 1)
    {
        tab->selected = true;
        tab->repaint();
    }
}

void TabButtonRow::select (int index)
{
    for (int i = 0; i < buttons.size(); ++i)
    {
        auto* tab = buttons[i];
        if (tab->selected != (i == index))
        {
            tab->selected = i == index;
            tab->repaint();
        }
    }
    // The underline is painted by the row, not by the tabs.
    repaint();

    // Called last, so a listener already sees the new selection.
    if (onTabChanged)
        onTabChanged (index);
}

void TabButtonRow::resized()
{
    int x = 0;
    for (auto* tab : buttons)
    {
        const auto width = tab->preferredWidth();
        tab->setBounds (x, 0, width, getHeight() - tabBottomClearance);
        x += width + tabSpacing;
    }
}

void TabButtonRow::paint (juce::Graphics& g)
{
    g.setColour (baseRule);
    g.fillRect (0, getHeight() - underlineHeight, getWidth(), underlineHeight);

    // Drawn over the base rule, in the same two pixel rows.
    g.setColour (SurlaColour::ink);
    for (auto* tab : buttons)
        if (tab->selected)
            g.fillRect (tab->getX(), getHeight() - underlineHeight, tab->getWidth(), underlineHeight);
}
