/*
 * Builds a card with the tour text and a close button, then hands it to a modal sheet over the
 * given window. The text is kept as plain lines and turned into rich text only for display. The
 * sheet shows itself on construction, so the card is filled first.
 */
#include "ui/stage/help_sheet.h"

#include "app/shortcuts.h"
#include "ui/look/button_looks.h"
#include "ui/look/widget_sheets.h"
#include "ui/stage/modal_sheet.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace vuredare {

namespace {
constexpr int kTextWidth = 430;
constexpr int kLineHeightPercent = 155;
} // namespace

QString quickTourText()
{
    // The empty entry becomes a blank line that sets the numbered steps apart from the closing
    // notes.
    return QStringList{
        QStringLiteral("1. Load a height map or a standard colour image."),
        QStringLiteral("2. Adjust photo prep, bump strength and filter scale."),
        QStringLiteral("3. Compare OpenGL and DirectX output."),
        QStringLiteral("4. Use the 3D tab to test the surface under a moving light."),
        QStringLiteral("5. Export the normal or height map as a PNG."),
        QString(),
        QStringLiteral(
            "Roughness and AO maps in the examples are reference inputs; this build generates height and normal maps."),
        shortcuts::helpLine(),
    }
        .join(QLatin1Char('\n'));
}

ModalSheet* _showHelp(QWidget* window)
{
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(24, 22, 24, 14);
    column->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Quick tour"));
    title->setObjectName(QStringLiteral("sheetTitle"));
    title->setStyleSheet(sheets::helpTitle());
    column->addWidget(title);

    // Escaping comes before the line breaks are inserted; the other way round, the break tags
    // would be escaped and appear as text.
    QString html = quickTourText().toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // Rich text is used because the line height is set through markup. The tour text is filled in
    // last, so a percent sign followed by a digit in it is not taken for a placeholder.
    auto* body = new QLabel(QStringLiteral("<div style=\"line-height: %1%;\">%2</div>").arg(kLineHeightPercent).arg(html));
    body->setObjectName(QStringLiteral("quickTourText"));
    body->setTextFormat(Qt::RichText);
    body->setWordWrap(true);
    body->setFixedWidth(kTextWidth);
    body->setStyleSheet(sheets::helpBody());
    column->addWidget(body);

    auto* actions = new QHBoxLayout;
    actions->addStretch();
    auto* close = new QPushButton(QStringLiteral("Close"));
    close->setProperty(kButtonLook, kTextLook);
    close->setCursor(Qt::PointingHandCursor);
    actions->addWidget(close);
    column->addLayout(actions);

    // The width is the text plus the two 24 px side margins, 478 in all. The huge height sets no
    // practical limit, so the window's own room decides.
    auto* sheet = new ModalSheet(window, card, QSize(kTextWidth + 48, 10000));
    QObject::connect(close, &QPushButton::clicked, sheet, &ModalSheet::close);
    return sheet;
}

} // namespace vuredare
