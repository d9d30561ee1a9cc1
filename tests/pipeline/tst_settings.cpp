// The settings table: every description fits its own range and control, every
// row reaches a field of its own, and the presets stay within the ranges.

#include "pipeline/presets.h"
#include "pipeline/settings.h"
#include "setting_rows.h"

#include <QSet>
#include <QtTest>

#include <cmath>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// Whether `value` is a whole number of `step`s above `from`.
bool onAStep(double value, double from, double step)
{
    const double steps = (value - from) / step;
    return std::abs(steps - std::round(steps)) < 1e-9;
}

bool isAChoice(const SettingInfo& info, double value)
{
    for (const SettingChoice& choice : info.choices)
        if (choice.value == value)
            return true;
    return false;
}

// Why `value` cannot be shown by the setting's control, or nothing.
QString misfit(const SettingInfo& info, double value)
{
    switch (info.control) {
    case SettingControl::slider:
        if (value < info.minimum || value > info.maximum)
            return QStringLiteral("%1 lies outside %2 to %3").arg(value).arg(info.minimum).arg(info.maximum);
        if (!onAStep(value, info.minimum, info.step))
            return QStringLiteral("%1 lies between two steps").arg(value);
        return {};
    case SettingControl::dropDown:
    case SettingControl::chips:
        return isAChoice(info, value) ? QString() : QStringLiteral("%1 is none of the choices").arg(value);
    case SettingControl::switchRow:
        return value == 0 || value == 1 ? QString() : QStringLiteral("%1 is neither off nor on").arg(value);
    }
    return QStringLiteral("unknown control");
}

// The first setting of the preset's that its control cannot show, or nothing.
QString presetMisfit(const QString& preset, Settings& settings)
{
    for (const SettingRow& row : kSettingTable) {
        const QString problem = misfit(*row.info, settingValue(row, settings));
        if (!problem.isEmpty())
            return QStringLiteral("%1, %2: %3").arg(preset, row.info->key, problem);
    }
    return {};
}

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT

private slots:
    void defaultFitsItsControl_data() { addRowPerSetting(); }
    void defaultFitsItsControl()
    {
        const SettingInfo& info = *fetchedRow().info;
        const QString problem = misfit(info, info.defaultValue);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }

    void sliderRangeIsAWholeNumberOfSteps_data() { addRowPerSetting(); }
    void sliderRangeIsAWholeNumberOfSteps()
    {
        const SettingInfo& info = *fetchedRow().info;
        if (info.control != SettingControl::slider)
            return;
        QVERIFY(info.minimum < info.maximum && info.step > 0);
        QVERIFY(onAStep(info.maximum, info.minimum, info.step));
        QCOMPARE(info.divisions() * info.step + info.minimum, info.maximum);
    }

    // The structs' defaults are read from the table, not written again.
    void freshSettingsHoldTheTablesDefaults_data() { addRowPerSetting(); }
    void freshSettingsHoldTheTablesDefaults()
    {
        const SettingRow& row = fetchedRow();
        Settings fresh;
        QCOMPARE(settingValue(row, fresh), row.info->defaultValue);
    }

    // Storing through a row changes its own field and no other.
    void eachRowReachesAFieldOfItsOwn_data() { addRowPerSetting(); }
    void eachRowReachesAFieldOfItsOwn()
    {
        const SettingRow& row = fetchedRow();
        Settings settings;
        QList<double> expected = valuesOf(settings);
        const double value = anotherValue(*row.info);
        storeSetting(row, settings, value);
        expected[int(&row - kSettingTable.data())] = value;
        QCOMPARE(valuesOf(settings), expected);
    }

    void keysLabelsAndOptionsAreUnique()
    {
        QSet<QString> keys, labels, options;
        for (const SettingRow& row : kSettingTable) {
            const SettingInfo& info = *row.info;
            QVERIFY2(!keys.contains(info.key), info.key);
            QVERIFY2(!labels.contains(info.label), info.label);
            keys << info.key;
            labels << info.label;
            if (info.option) {
                QVERIFY2(!options.contains(info.option), info.option);
                options << info.option;
            }
        }
    }

    // The batch tool makes every map the app makes: each setting that shapes a
    // map is an option; the lighting only shapes the previews.
    void settingsThatShapeAMapAreOptions_data() { addRowPerSetting(); }
    void settingsThatShapeAMapAreOptions()
    {
        const SettingInfo& info = *fetchedRow().info;
        const bool shapesAMap = info.group != SettingGroup::lighting;
        QCOMPARE(info.option != nullptr, shapesAMap);
        QCOMPARE(info.help != nullptr, shapesAMap);
        // A switch given on the command line turns it on, so it must start off.
        if (info.option && info.control == SettingControl::switchRow)
            QVERIFY(!info.onByDefault());
    }

    // A drop-down or chip row without choices would offer nothing.
    void choicesBelongToChoosingControls_data() { addRowPerSetting(); }
    void choicesBelongToChoosingControls()
    {
        const SettingInfo& info = *fetchedRow().info;
        const bool choosing = info.control == SettingControl::dropDown || info.control == SettingControl::chips;
        QCOMPARE(info.choices.size() >= 2, choosing);
    }

    void presetsStayWithinTheControls()
    {
        for (const QuickPreset& preset : quickPresets()) {
            Settings settings;
            settings.generator = preset.settings;
            const QString problem = presetMisfit(preset.name, settings);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
        }
        for (const PhotoPreset& preset : photoPresets()) {
            Settings settings;
            settings.prep = preset.settings;
            const QString problem = presetMisfit(preset.name, settings);
            QVERIFY2(problem.isEmpty(), qPrintable(problem));
            QVERIFY2(!preset.settings.invert, preset.name);
        }
    }

    void normalUniformsReadLuminanceUnderPhotoPrep()
    {
        Settings settings;
        settings.generator.channel = 3;
        QCOMPARE(settings.normalUniforms().channel, 3);
        settings.photoPrep = true;
        QCOMPARE(settings.normalUniforms().channel, 0);
        QCOMPARE(settings.generator.channel, 3);
    }
};

QTEST_GUILESS_MAIN(SettingsTest)
#include "tst_settings.moc"
