#pragma once

namespace vuredare {

// The preview tabs, by their index in `_tab`. Unscoped so that they compare
// with the index as they are.
enum PreviewTab : int { normalMapTab, materialTab, sphereTab, heightTab };

inline constexpr int kTabCount = heightTab + 1;

// True for the two tabs that draw with the rendered normal image.
inline bool isLitTab(int tab)
{
    return tab == materialTab || tab == sphereTab;
}

} // namespace vuredare
