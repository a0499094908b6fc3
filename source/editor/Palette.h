#pragma once

#include <cstdint>

// The window's colours (ARGB), shared by the editor, its look and feel and the spectrum view.
constexpr uint32_t backgroundColour = 0xff202225;
constexpr uint32_t panelColour = 0xff2a2d31;
constexpr uint32_t accentColour = 0xffe89a3c;
constexpr uint32_t referenceColour = 0xff5aa9e6;
constexpr uint32_t spectrumBackgroundColour = 0xff17181a;
constexpr uint32_t buttonFaceColour = 0xff3a3e44;
constexpr uint32_t knobTrackColour = 0xff3a3e44;
constexpr uint32_t keyswitchFaceColour = 0xff3b5a78;
constexpr uint32_t noteNameColour = 0xff6fd0ff;
