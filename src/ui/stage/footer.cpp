/*
 * Shows a caption that depends on the selected tab beside a fixed note. The caption starts with
 * the text of tab 0 and changes through `sync`, which can be called freely because an unchanged
 * text is not set again.
 */
#include "ui/stage/footer.h"

#include "ui/look/widget_sheets.h"
#include "ui/stage/stage_texts.h"

#include <QHBoxLayout>
#include <QLabel>

namespace vuredare {

namespace {

QLabel* faintLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setStyleSheet(sheets::footerCaption());
    return label;
}

} // namespace

Footer::Footer(QWidget* parent) : QWidget(parent), caption_(faintLabel(footerText(0)))
{
    setObjectName(QStringLiteral("footer"));
    caption_->setObjectName(QStringLiteral("footerText"));
    // The caption takes what is left and never widens the stage.
    caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(12);
    row->addWidget(caption_, 1);
    auto* note = faintLabel(footerNote());
    // The note gets no stretch and keeps its natural width, so a narrow window shortens the
    // caption first.
    note->setObjectName(QStringLiteral("footerNote"));
    row->addWidget(note);
}

void Footer::sync(int tab)
{
    const QString text = footerText(tab);
    if (caption_->text() != text)
        caption_->setText(text);
}

QString Footer::text() const
{
    return caption_->text();
}

} // namespace vuredare
