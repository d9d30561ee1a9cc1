#pragma once

#include "pipeline/settings.h"

#include <QUndoCommand>

#include <vector>

namespace vuredare {

class MainScreenState;

// A setting's value before and after a change.
struct SettingEdit {
    const SettingRow* row;
    double before;
    double after;
};

// The settings of the table whose values differ from `before` to `after`, in table order.
std::vector<SettingEdit> settingEdits(Settings before, Settings after);

// The group whose follow-up a change of these settings runs: photo prep's
// when one of its settings changed (its run then renders), else the
// generator's when one of its settings changed, else a view group's (none).
// `edits` holds at least one edit.
SettingGroup followUpGroup(const std::vector<SettingEdit>& edits);

// One step of the settings' history. Doing or undoing it stores its values in
// a state change with a rebuild and then runs the follow-up of the groups it
// touches, as the change itself did.
class SettingChange : public QUndoCommand {
public:
    // A change made during a gesture (a slider held down) joins the gesture's
    // previous change of the same setting: one drag, one step.
    SettingChange(MainScreenState& state, std::vector<SettingEdit> edits, int gesture, const QString& text);

    void undo() override;
    void redo() override;
    int id() const override;
    bool mergeWith(const QUndoCommand* other) override;

    const std::vector<SettingEdit>& edits() const { return edits_; }

private:
    void store(bool after);

    MainScreenState& state_;
    std::vector<SettingEdit> edits_;
    int gesture_;
};

} // namespace vuredare
