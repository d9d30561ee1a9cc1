#pragma once

namespace vuredare {

// The dynamic property that picks a button's look in the theme's style sheet:
// button->setProperty(kButtonLook, kFilledLook).
inline constexpr const char* kButtonLook = "look";
inline constexpr const char* kFilledLook = "filled";
inline constexpr const char* kOutlinedLook = "outlined";
inline constexpr const char* kTextLook = "text";

} // namespace vuredare
