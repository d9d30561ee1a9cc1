/*
 * Records setting changes as undo commands that hold old and new values per table row. Pushing a
 * command on the undo stack calls redo(), so the first application of a change takes the same path
 * as a later redo: store the values, then run one follow-up. Commands from the same gesture are
 * merged into one step.
 */
#include "app/setting_history.h"

#include "app/main_screen_state.h"

#include <algorithm>

namespace vuredare {

namespace {
// Every change that may join another has this id; the gesture tells which join.
constexpr int kGestureChangeId = 1;
} // namespace

std::vector<SettingEdit> settingEdits(Settings before, Settings after)
{
    std::vector<SettingEdit> edits;
    for (const SettingRow& row : kSettingTable) {
        const double was = settingValue(row, before);
        const double is = settingValue(row, after);
        if (was != is)
            edits.push_back({&row, was, is});
    }
    return edits;
}

SettingGroup followUpGroup(const std::vector<SettingEdit>& edits)
{
    const auto touches = [&edits](SettingGroup group) {
        return std::any_of(edits.begin(), edits.end(),
                           [group](const SettingEdit& edit) { return edit.row->info->group == group; });
    };
    if (touches(SettingGroup::photoPrep))
        return SettingGroup::photoPrep;
    if (touches(SettingGroup::generator))
        return SettingGroup::generator;
    // Reads the first edit, hence the need for a list that is not empty.
    return edits.front().row->info->group;
}

SettingChange::SettingChange(MainScreenState& state, std::vector<SettingEdit> edits, int gesture, const QString& text)
    : QUndoCommand(text), state_(state), edits_(std::move(edits)), gesture_(gesture)
{
}

void SettingChange::undo()
{
    store(false);
}

void SettingChange::redo()
{
    store(true);
}

void SettingChange::store(bool after)
{
    state_.setState([&] {
        for (const SettingEdit& edit : edits_)
            storeSetting(*edit.row, state_.settings, after ? edit.after : edit.before);
    });
    // Runs after the values are stored, because the follow-up works from the settings as they are
    // then.
    state_._followUp(followUpGroup(edits_));
}

int SettingChange::id() const
{
    // With an id of -1 the undo stack never tries to merge, so changes outside a gesture stay
    // separate steps.
    return gesture_ != 0 ? kGestureChangeId : -1;
}

bool SettingChange::mergeWith(const QUndoCommand* other)
{
    // The stack offers only commands with an equal id, which is what makes this cast valid.
    const auto* next = static_cast<const SettingChange*>(other);
    if (next->gesture_ != gesture_ || edits_.size() != 1 || next->edits_.size() != 1
        || next->edits_.front().row != edits_.front().row)
        return false;
    // Keeps the first `before`: 0.2 to 0.3 followed by 0.3 to 0.5 becomes 0.2 to 0.5.
    edits_.front().after = next->edits_.front().after;
    // A drag that ends where it began leaves nothing to undo.
    setObsolete(edits_.front().after == edits_.front().before);
    return true;
}

} // namespace vuredare
