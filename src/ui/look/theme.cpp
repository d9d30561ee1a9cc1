/*
 * Turns the role colours into the two forms Qt reads: a QPalette for what the style draws itself,
 * and a style sheet for the widgets that need their own shapes. Both take their colours from the
 * same palette namespace, so a changed role colour reaches both. applyTheme() installs them on the
 * application, after the base style.
 */
#include "ui/look/theme.h"

#include "ui/look/palette.h"

#include <QApplication>
#include <QFont>
#include <QPalette>
#include <QStyleFactory>

namespace vuredare {

namespace {

QPalette darkPalette()
{
    using namespace palette;
    QPalette p;
    p.setColor(QPalette::Window, background);
    p.setColor(QPalette::WindowText, primaryText);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, raisedSurface);
    p.setColor(QPalette::Text, primaryText);
    p.setColor(QPalette::Button, surface);
    p.setColor(QPalette::ButtonText, primaryText);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, raisedSurface);
    p.setColor(QPalette::ToolTipText, primaryText);
    p.setColor(QPalette::PlaceholderText, faintText);
    p.setColor(QPalette::Link, lightAccent);
    p.setColor(QPalette::Mid, divider);
    p.setColor(QPalette::Dark, background);
    p.setColor(QPalette::Shadow, Qt::black);
    // Setting a role without a group sets it for every group, so these disabled colours must come
    // after the general ones or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, faintText);
    p.setColor(QPalette::Disabled, QPalette::WindowText, faintText);
    p.setColor(QPalette::Disabled, QPalette::ButtonText, faintText);
    return p;
}

QString styleSheet()
{
    using namespace palette;
    // The first arg() call fills %1 to %9 in one pass and leaves %10 for the second; a new colour
    // needs a number after those and its own place in the calls. The slider handle is 4 + 2 × 6 =
    // 16 pixels high on its groove. Pressed, the 8-pixel border makes it 32, which the margin of
    // -14 allows for (4 + 2 × 14), and the radius of 16 keeps it round.
    return QStringLiteral(R"(
QWidget#workspace { background: %1; }
QDialog, QMessageBox { background: %2; }
QPushButton[look="filled"] {
    background: %3; color: black; border: none; border-radius: 7px;
    padding: 11px 16px; font-size: 12px; font-weight: 600;
}
QPushButton[look="filled"]:pressed { background: %4; }
QPushButton[look="outlined"] {
    background: transparent; color: %5; border: 1px solid %6; border-radius: 7px;
    padding: 11px 12px; font-size: 12px; font-weight: 600;
}
QPushButton[look="outlined"]:pressed { background: %7; }
QPushButton[look="text"] {
    background: transparent; color: %4; border: none; padding: 8px 12px; font-weight: 600;
}
QSlider::groove:horizontal { height: 4px; background: %6; border-radius: 2px; }
QSlider::sub-page:horizontal { height: 4px; background: %3; border-radius: 2px; }
QSlider::add-page:horizontal { height: 4px; background: %6; border-radius: 2px; }
QSlider::handle:horizontal {
    background: white; width: 16px; height: 16px; margin: -6px 0; border-radius: 8px;
}
QSlider::handle:horizontal:pressed { border: 8px solid %8; margin: -14px -8px; border-radius: 16px; }
QComboBox { background: transparent; color: %5; border: none; padding: 4px 6px; }
QComboBox QAbstractItemView { background: %2; color: %5; selection-background-color: %9; border: 1px solid %10; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 8px; }
QScrollBar::handle:vertical { background: %6; border-radius: 4px; min-height: 24px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }
QToolTip { background: %2; color: %5; border: 1px solid %10; }
)")
        .arg(css(background), css(raisedSurface), css(accent), css(lightAccent), css(primaryText), css(outline),
             css(withAlpha(accent, 0x1A)), css(withAlpha(accent, 0x33)), css(withAlpha(accent, 0x40)))
        .arg(css(divider));
}

} // namespace

void applyTheme(QApplication& app)
{
    // The style goes first because changing it can reset the application's palette. The
    // application takes ownership of the style object.
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    app.setPalette(darkPalette());
    app.setStyleSheet(styleSheet());
}

} // namespace vuredare
