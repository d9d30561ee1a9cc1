#pragma once

namespace vuredare {

// The range of a numeric setting, and the steps its slider snaps to.
struct SettingRange {
    double minimum;
    double maximum;
    int divisions;
};

// One place for the ranges the sidebar and the batch tool both offer.
namespace ranges {
inline constexpr SettingRange strength{0.5, 10, 95};
inline constexpr SettingRange prepRadius{1, 32, 31};
inline constexpr SettingRange prepAmount{0, 1, 20};
inline constexpr SettingRange prepSmoothing{0, 1, 20};
inline constexpr SettingRange prepContrast{0.5, 3, 50};
inline constexpr SettingRange shininess{8, 128, 120};
inline constexpr SettingRange specular{0, 2, 40};
inline constexpr SettingRange depthExponent{0.2, 3, 56};
inline constexpr SettingRange depthContrast{0.5, 2.5, 40};
} // namespace ranges

} // namespace vuredare
