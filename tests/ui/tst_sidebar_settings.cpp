// The sidebar's setting controls, as the settings table makes them: each
// setting has one control in the card of its group, shows the state's value
// and stores into its own field. Only the sidebar and the state are built.

#include "app/main_screen_state.h"
#include "pipeline/presets.h"
#include "pipeline/settings.h"
#include "platform_doubles.h"
#include "setting_rows.h"
#include "test_support.h"
#include "ui/controls/control_kit.h"
#include "ui/controls/sidebar.h"
#include "ui/controls/sidebar_texts.h"

#include <QApplication>
#include <QComboBox>
#include <QSlider>
#include <QtTest>

using namespace vuredare;
using namespace vuredare::test;

namespace {

// Maps each settings group to the card that must hold its controls. The switch has no default
// label, so a compiler can warn when a group is added; the return after it is reached only by a
// value outside the enumerators.
SidebarCard cardOf(SettingGroup group)
{
    switch (group) {
    case SettingGroup::generator:
        return SidebarCard::heightDetail;
    case SettingGroup::photoPrep:
        return SidebarCard::photo;
    case SettingGroup::displacement:
        return SidebarCard::displacement;
    case SettingGroup::lighting:
        return SidebarCard::lighting;
    }
    return SidebarCard::source;
}

// Labels, keys and preset names in the tables are UTF-8 C strings; they become QStrings here so
// that they can be compared with what the widgets show.
QString text(const char* utf8)
{
    return QString::fromUtf8(utf8);
}

// The sidebar on a state that was never started: no programs, no image, so a
// change sets off nothing that runs later.
struct SidebarOnly {
    // Declaration order matters: the state refers to the context and the doubles, and the sidebar
    // to the state. Members are destroyed in reverse, so the sidebar goes first and the context
    // last.
    std::shared_ptr<HeadlessContext> context = headlessContext();
    Doubles doubles;
    MainScreenState state{doubles.platform(), *context};
    Sidebar sidebar{state};

    // Counts the rebuild requests already handled; choose() compares it before and after using a
    // control.
    int rebuilds = 0;

    // The first sync comes before the connection and is not counted. In the handler the sync comes
    // before the increment, so once choose() sees the count rise, the controls already show the
    // new state and shows() can be called at once.
    SidebarOnly()
    {
        sidebar.sync();
        QObject::connect(&state, &MainScreenState::rebuildRequested, &sidebar, [this] {
            sidebar.sync();
            ++rebuilds;
        });
    }

    // Searches only the card of the setting's group, at any depth, so a control placed in another
    // card counts as missing.
    template <typename T>
    QList<T*> inCard(const SettingInfo& info)
    {
        return sidebar.card(cardOf(info.group))->findChildren<T*>();
    }

    // Found by its exact label; null when the card has no such slider.
    SettingSlider* slider(const SettingInfo& info)
    {
        for (SettingSlider* each : inCard<SettingSlider>(info))
            if (each->label() == text(info.label))
                return each;
        return nullptr;
    }
    SwitchRow* switchRow(const SettingInfo& info)
    {
        for (SwitchRow* each : inCard<SwitchRow>(info))
            if (each->title() == text(info.label))
                return each;
        return nullptr;
    }
    // Found by object name, which has to equal the setting's key; the other controls are found by
    // their visible text.
    QComboBox* dropDown(const SettingInfo& info)
    {
        return sidebar.card(cardOf(info.group))->findChild<QComboBox*>(text(info.key));
    }
    // A setting of this kind has one chip per choice, so the lookup goes by the choice's label and
    // not the setting's.
    Chip* chip(const SettingInfo& info, const SettingChoice& choice)
    {
        for (Chip* each : inCard<Chip>(info))
            if (each->text() == text(choice.label))
                return each;
        return nullptr;
    }

    // Uses the setting's control as the user would to choose `value`, and
    // waits for the rebuild that the change asks for. False when the control
    // is missing or asks for no rebuild.
    bool choose(const SettingInfo& info, double value)
    {
        // Read before the control is touched, so a rebuild that is requested during the click
        // itself still counts.
        const int before = rebuilds;
        switch (info.control) {
        case SettingControl::slider:
            // The slider works in whole steps, so the value is converted first. QSlider reports no
            // change when the step stays the same, so `value` must fall on another step than the
            // current one.
            if (SettingSlider* control = slider(info))
                control->slider()->setValue(nearestStep(value, info.minimum, info.maximum, info.divisions()));
            break;
        case SettingControl::switchRow:
            // A click toggles, so it is made only when the switch is not yet in the wanted
            // position. A value of 0 means off, any other value on.
            if (SwitchRow* control = switchRow(info); control && (value != 0) != control->value())
                control->click();
            break;
        case SettingControl::chips:
            // The comparison is exact: a value that is not one of the choices clicks nothing.
            for (const SettingChoice& choice : info.choices)
                if (Chip* control = chip(info, choice); control && choice.value == value)
                    control->click();
            break;
        case SettingControl::dropDown:
            // Setting the index from code does not emit activated(), which Qt keeps for choices
            // made by the user.
            if (QComboBox* control = dropDown(info)) {
                const int index = control->findData(value);
                control->setCurrentIndex(index);
                emit control->activated(index); // what choosing an item in the menu reports
            }
            break;
        }
        // Returns at once if the rebuild has already happened; otherwise events are processed
        // until it does or the wait times out.
        return QTest::qWaitFor([&] { return rebuilds > before; });
    }

    // Whether the setting's control shows `value`.
    bool shows(const SettingInfo& info, double value)
    {
        switch (info.control) {
        case SettingControl::slider: {
            SettingSlider* control = slider(info);
            // Caption and handle are checked separately, because either could be left behind when
            // the other is updated.
            return control
                && control->caption() == text(info.label) + QStringLiteral(": ") + sliderValueText(value, info.decimals)
                && control->slider()->value() == nearestStep(value, info.minimum, info.maximum, info.divisions());
        }
        case SettingControl::switchRow:
            return switchRow(info) && switchRow(info)->value() == (value != 0);
        case SettingControl::chips:
            // The matching chip must be selected and the others not. With choices 1, 2 and 4 and
            // the value 2, a selected chip 4 fails as surely as an unselected chip 2.
            for (const SettingChoice& choice : info.choices)
                if (!chip(info, choice) || chip(info, choice)->isSelected() != (choice.value == value))
                    return false;
            return true;
        case SettingControl::dropDown:
            return dropDown(info) && dropDown(info)->currentData().toDouble() == value;
        }
        return false;
    }
};

} // namespace

// The first three tests run once for each row their _data function adds. Each run builds its own
// SidebarOnly, so no setting carries over from one row to the next.
class SidebarSettingsTest : public QObject {
    Q_OBJECT

private slots:
    void everySettingHasOneControlInItsGroupsCard_data() { addRowPerSetting(); }
    void everySettingHasOneControlInItsGroupsCard()
    {
        const SettingInfo& info = *fetchedRow().info;
        SidebarOnly screen;
        int found = 0;
        switch (info.control) {
        case SettingControl::slider: {
            SettingSlider* control = screen.slider(info);
            QVERIFY(control);
            QCOMPARE(control->minimum(), info.minimum);
            QCOMPARE(control->maximum(), info.maximum);
            QCOMPARE(control->divisions(), info.divisions());
            found = 1;
            break;
        }
        case SettingControl::switchRow:
            QVERIFY(screen.switchRow(info));
            found = 1;
            break;
        case SettingControl::chips:
            // Each missing chip lowers the count, so the comparison with the number of choices
            // fails if even one is absent.
            for (const SettingChoice& choice : info.choices)
                found += screen.chip(info, choice) ? 1 : 0;
            QCOMPARE(found, int(info.choices.size()));
            break;
        case SettingControl::dropDown: {
            QComboBox* box = screen.dropDown(info);
            QVERIFY(box);
            QCOMPARE(box->count(), int(info.choices.size()));
            // Items are compared by position, so the menu must also keep the order of the table's
            // choices.
            for (int item = 0; item < box->count(); ++item)
                QCOMPARE(box->itemText(item), text(info.choices[size_t(item)].label));
            found = 1;
            break;
        }
        }
        // Catches a chips setting with an empty choice list, for which the comparison of 0 with 0
        // above would pass.
        QVERIFY(found > 0);
    }

    void controlShowsTheStatesValue_data() { addRowPerSetting(); }
    void controlShowsTheStatesValue()
    {
        const SettingRow& row = fetchedRow();
        SidebarOnly screen;
        // The new state must show the table's default before anything is stored.
        QVERIFY(screen.shows(*row.info, row.info->defaultValue));
        const double value = anotherValue(*row.info);
        // Writes straight into the settings, past the control. That requests no rebuild, so the
        // sidebar has to be synced by hand.
        storeSetting(row, screen.state.settings, value);
        screen.sidebar.sync();
        QVERIFY(screen.shows(*row.info, value));
    }

    // The control stores into its own field and nothing else; a generator
    // setting then marks the normal image stale, any other leaves it alone.
    void controlStoresItsOwnSetting_data() { addRowPerSetting(); }
    // The expected settings are the defaults with one field changed. Comparing all values with
    // them exposes a control that writes to a neighbouring field as well as one that writes
    // nothing.
    void controlStoresItsOwnSetting()
    {
        const SettingRow& row = fetchedRow();
        SidebarOnly screen;
        Settings expected;
        const double value = anotherValue(*row.info);
        storeSetting(row, expected, value);
        // Cleared first, so that a mark found at the end can only come from this change.
        screen.state._normalDirty = false;

        QVERIFY(screen.choose(*row.info, value));
        QCOMPARE(valuesOf(screen.state.settings), valuesOf(expected));
        QVERIFY(screen.shows(*row.info, value));
        QCOMPARE(screen.state._normalDirty, row.info->group == SettingGroup::generator);
    }

    // A preset assigns every setting of its struct, whatever they held before.
    void presetsAssignEverySettingTheyHold()
    {
        SidebarOnly screen;
        for (const QuickPreset& preset : quickPresets()) {
            // Fills all the settings with other values before each preset. A field that the preset
            // skipped would keep its filler and break the comparison wherever the two differ.
            for (const SettingRow& row : kSettingTable)
                storeSetting(row, screen.state.settings, anotherValue(*row.info));
            // A copy taken after the filling, to show that the structs outside the preset stay as
            // they were.
            const Settings before = screen.state.settings;
            screen.state._applyPreset(text(preset.name));
            QVERIFY2(screen.state.settings.generator == preset.settings, preset.name);
            QVERIFY(screen.state.settings.prep == before.prep && screen.state.settings.height == before.height
                    && screen.state.settings.light == before.light);
        }
        for (const PhotoPreset& preset : photoPresets()) {
            for (const SettingRow& row : kSettingTable)
                storeSetting(row, screen.state.settings, anotherValue(*row.info));
            // Switched off again for each preset, so the check below proves that applying this one
            // switches it on.
            screen.state._photoMode = false;
            const Settings before = screen.state.settings;
            screen.state._applyPhotoPreset(text(preset.name));
            QVERIFY2(screen.state.settings.prep == preset.settings, preset.name);
            QVERIFY(screen.state._photoMode);
            QVERIFY(screen.state.settings.generator == before.generator && screen.state.settings.height == before.height);
        }
    }
};

// Supplies main() with a QApplication, which widgets need. The moc output is included after it
// because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(SidebarSettingsTest)
#include "tst_sidebar_settings.moc"
