// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's palette: every drawn element takes its colours from here. */
namespace SurlaColour
{
inline const juce::Colour bg { 0xfff2f0ec };        // page; text on toggled buttons; slider thumb fill
inline const juce::Colour sidebarBg { 0xff867d95 }; // the sidebar panel
inline const juce::Colour pureBlack { 0xff000000 };
inline const juce::Colour line { 0xffa8a4a0 };      // hairlines: outlines, slider track, divider
inline const juce::Colour ink { 0xff41413c };       // selected tab, toggled fill, thumb outline
inline const juce::Colour inkStrong { 0xff1a1a18 };
inline const juce::Colour inkDim { 0xff888880 };    // buttons that are off
inline const juce::Colour inkMid { 0xff3a3a35 };    // headings, parameter names, highlighted buttons
inline const juce::Colour accent { 0xff33697d };    // values
} // namespace SurlaColour
