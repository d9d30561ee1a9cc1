#pragma once

// Test rows over the settings table, and values its controls offer.

#include "pipeline/settings.h"

#include <QList>
#include <QtTest>

namespace vuredare::test {

// A value of the setting other than its default, as its control offers it.
inline double anotherValue(const SettingInfo& info)
{
    switch (info.control) {
    case SettingControl::slider:
        return info.defaultValue == info.maximum ? info.minimum : info.maximum;
    case SettingControl::dropDown:
    case SettingControl::chips:
        return info.choices.back().value == info.defaultValue ? info.choices.front().value : info.choices.back().value;
    case SettingControl::switchRow:
        break;
    }
    return info.onByDefault() ? 0 : 1;
}

// Every setting's value, in table order.
inline QList<double> valuesOf(Settings& settings)
{
    QList<double> values;
    for (const SettingRow& row : kSettingTable)
        values << settingValue(row, settings);
    return values;
}

// One data row per setting, named by its key; fetchedRow() reads it back.
inline void addRowPerSetting()
{
    QTest::addColumn<int>("index");
    for (size_t index = 0; index < kSettingTable.size(); ++index)
        QTest::newRow(kSettingTable[index].info->key) << int(index);
}

inline const SettingRow& fetchedRow()
{
    QFETCH(int, index);
    return kSettingTable[size_t(index)];
}

} // namespace vuredare::test
