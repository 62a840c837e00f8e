/*
 * Draws named icons from a fixed table of SVG fragments laid out on a 24 by 24 grid. iconSet()
 * builds the table once, on first use, from literal markup and a few generated paths (a gear,
 * circles, round-ended bars). Each name maps to an outlined form and an optional filled one.
 * IconItem's setters store the name, the filled flag and the colour and schedule a repaint.
 * paint() asks iconSvgBody() for the right form, wraps it in an svg element, puts the colour in
 * place of each {c} and renders it centred in the largest square that fits.
 */
#include "widget/icon_item.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>
#include <QtMath>

namespace tembrix {
namespace {

// Stroke attributes of the outlined forms.
#define TB_LINE "fill='none' stroke='{c}' stroke-width='1.8' stroke-linecap='round' stroke-linejoin='round'"

// A gear with eight teeth around (12, 12).
QString gearPath()
{
    // The outline is built from straight segments only: M for the very first point, L for every
    // other one, and the closing Z joins the last tooth back to the start.
    QString d;
    const int teeth = 8;
    // With eight teeth there is one every 45 degrees; each tooth's flanks run from the root radius
    // 7.4 out to the tip radius 10.
    const double outer = 10.0, root = 7.4;
    for (int i = 0; i < teeth; ++i) {
        const double c = i * 360.0 / teeth;
        // Each tooth is a trapezoid: it leaves the root 17 degrees before its centre and reaches
        // the tip 9 degrees before. It holds the tip until 9 after and is back at the root at 17
        // after, so the 11 degrees between teeth are a straight chord at the root.
        const double angles[] = {c - 17, c - 9, c + 9, c + 17};
        const double radii[] = {root, outer, outer, root};
        for (int k = 0; k < 4; ++k) {
            // Subtracting 90 puts angle 0 at the top, because SVG's y axis points down: for i = 0
            // and k = 0 the angle is -107 degrees, which gives the start point M9.84 4.92.
            const double a = qDegreesToRadians(angles[k] - 90);
            // Two decimals are enough on a 24-unit grid, and the trailing space lets the next
            // command be appended directly.
            d += QString::asprintf("%s%.2f %.2f ", (i == 0 && k == 0) ? "M" : "L", 12 + radii[k] * std::cos(a),
                                   12 + radii[k] * std::sin(a));
        }
    }
    return d + QStringLiteral("Z");
}

// Sub-paths for the filled forms, which cut their marks out of a solid shape with the even-odd rule.
QString circlePath(double cx, double cy, double r)
{
    // A full circle is drawn as two half-circle arcs, out to the left-most point and back, because
    // an arc that ends where it starts draws nothing. circlePath(12, 12, 9.6) starts at 21.60
    // 12.00 and turns at 2.40 12.00. The trailing space lets several sub-paths be joined end to
    // end.
    return QString::asprintf("M%.2f %.2f A%.2f %.2f 0 1 0 %.2f %.2f A%.2f %.2f 0 1 0 %.2f %.2f Z ", cx + r, cy, r, r,
                             cx - r, cy, r, r, cx + r, cy);
}

// A vertical bar with round ends from (x, top) to (x, bottom), `half` wide on each side.
QString capsulePath(double x, double top, double bottom, double half)
{
    // Clockwise arcs form the round ends, so the shape reaches half beyond top and bottom:
    // capsulePath(12, 7.4, 12.8, 1.1) spans x 10.9 to 13.1 and y 6.3 to 13.9. Z closes the left
    // side.
    return QString::asprintf("M%.2f %.2f A%.2f %.2f 0 0 1 %.2f %.2f V%.2f A%.2f %.2f 0 0 1 %.2f %.2f Z ", x - half, top,
                             half, half, x + half, top, bottom, half, half, x - half, bottom);
}

// The two drawings of one icon. Each is a string of SVG elements without an enclosing svg element,
// and {c} marks every place the colour goes.
struct IconForms
{
    QString outlined;
    // Empty for most icons; iconSvgBody() then falls back to the outlined form, so such icons look
    // the same whatever the filled flag says.
    QString filled;
};

const QHash<QString, IconForms> &iconSet()
{
    // The lambda runs once, on the first call, and every later call returns the same table. Its
    // keys are the strings QML sets as IconItem's name.
    static const QHash<QString, IconForms> set = [] {
        // Computed once and shared by both forms of the settings icon.
        const QString gear = gearPath();
        // The page outline and its folded corner are shared by the document-style icons. The fold
        // runs from 14, 2.8 to 19, 7.8, which are the two ends of the outline's cut corner.
        const QString fileOutline = QStringLiteral("M6 2.8 H14 L19 7.8 V21.2 H6 Z");
        const QString fold = QStringLiteral("M14 2.8 V7.8 H19");
        QHash<QString, IconForms> s;
        // TB_LINE joins the surrounding literal through adjacent-string concatenation, so each
        // outlined form is one literal with {c} in its stroke. The filled form draws the arrow and
        // the base as solid shapes instead of strokes.
        s.insert(QStringLiteral("upload"),
                 {QStringLiteral("<path d='M12 3.5 L17.5 9 H14 V15.5 H10 V9 H6.5 Z' " TB_LINE "/>"
                                 "<path d='M5 19.5 H19' " TB_LINE "/>"),
                  QStringLiteral("<path d='M12 3 L18.4 9.4 H14.4 V16 H9.6 V9.4 H5.6 Z' fill='{c}'/>"
                                 "<rect x='4.5' y='18' width='15' height='3' rx='1.5' fill='{c}'/>")});
        s.insert(QStringLiteral("download"),
                 {QStringLiteral("<path d='M12 16 L17.5 10.5 H14 V4 H10 V10.5 H6.5 Z' " TB_LINE "/>"
                                 "<path d='M5 19.5 H19' " TB_LINE "/>"),
                  QStringLiteral("<path d='M12 16.6 L18.4 10.2 H14.4 V3.6 H9.6 V10.2 H5.6 Z' fill='{c}'/>"
                                 "<rect x='4.5' y='18' width='15' height='3' rx='1.5' fill='{c}'/>")});
        s.insert(QStringLiteral("swap"),
                 {QStringLiteral("<path d='M4 8 H19 M15.5 4.5 L19 8 L15.5 11.5' " TB_LINE "/>"
                                 "<path d='M20 16 H5 M8.5 12.5 L5 16 L8.5 19.5' " TB_LINE "/>"),
                  QStringLiteral("<path d='M4 8 H15' stroke='{c}' stroke-width='2.6' stroke-linecap='round'/>"
                                 "<path d='M14 3.5 L20.5 8 L14 12.5 Z' fill='{c}' stroke='{c}' stroke-width='1' "
                                 "stroke-linejoin='round'/>"
                                 "<path d='M20 16 H9' stroke='{c}' stroke-width='2.6' stroke-linecap='round'/>"
                                 "<path d='M10 11.5 L3.5 16 L10 20.5 Z' fill='{c}' stroke='{c}' stroke-width='1' "
                                 "stroke-linejoin='round'/>")});
        // The filled gear has its hub cut out: the gear path and a circle of radius 3.2 share one
        // path under the even-odd rule, which leaves the circle's inside empty.
        s.insert(QStringLiteral("settings"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><circle cx='12' cy='12' r='3' " TB_LINE "/>").arg(gear),
                  QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='%1 M15.2 12 A3.2 3.2 0 1 0 8.8 12 "
                                 "A3.2 3.2 0 1 0 15.2 12 Z'/>")
                      .arg(gear)});
        s.insert(
            QStringLiteral("generic_file"),
            {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>").arg(fileOutline, fold),
             QStringLiteral(
                 "<path d='M6 2 H14 L20 8 V21 A1 1 0 0 1 19 22 H6 A1 1 0 0 1 5 21 V3 A1 1 0 0 1 6 2 Z' fill='{c}'/>")});
        // With an empty filled form, this icon is drawn outlined even when filled is requested.
        s.insert(QStringLiteral("text_document"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>"
                                 "<path d='M9 12 H16 M9 15 H16 M9 18 H13' " TB_LINE "/>")
                      .arg(fileOutline, fold),
                  {}});
        s.insert(QStringLiteral("pdf_document"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>"
                                 "<rect x='8.5' y='12' width='8' height='5.5' rx='1' fill='{c}'/>")
                      .arg(fileOutline, fold),
                  {}});
        s.insert(QStringLiteral("image"),
                 {QStringLiteral("<rect x='3.5' y='4.5' width='17' height='15' rx='2' " TB_LINE "/>"
                                 "<circle cx='9' cy='9.5' r='1.6' fill='{c}'/>"
                                 "<path d='M4.5 17.5 L9.5 12.5 L13 16 L15.5 13.5 L19.5 17.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("movie"),
                 {QStringLiteral("<rect x='3.5' y='5' width='17' height='14' rx='2' " TB_LINE "/>"
                                 "<path d='M10 9.2 V14.8 L14.8 12 Z' fill='{c}'/>"),
                  {}});
        s.insert(QStringLiteral("audio_track"), {QStringLiteral("<path d='M10 17 V5 L18 3.5 V15' " TB_LINE "/>"
                                                                "<circle cx='7.5' cy='17.5' r='2.5' " TB_LINE "/>"
                                                                "<circle cx='15.5' cy='15.5' r='2.5' " TB_LINE "/>"),
                                                 {}});

        // Devices.
        s.insert(QStringLiteral("smartphone"),
                 {QStringLiteral("<rect x='6.5' y='2.5' width='11' height='19' rx='2.5' " TB_LINE "/>"
                                 "<path d='M10.5 18.3 H13.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("laptop"),
                 {QStringLiteral("<rect x='4.5' y='5' width='15' height='10.5' rx='1.6' " TB_LINE "/>"
                                 "<path d='M2.5 19 H21.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("server_rack"),
                 {QStringLiteral("<rect x='3.5' y='3.5' width='17' height='17' rx='2.2' " TB_LINE "/>"
                                 "<path d='M3.5 9.17 H20.5 M3.5 14.83 H20.5' " TB_LINE "/>"
                                 "<circle cx='7.2' cy='6.33' r='1.1' fill='{c}'/>"
                                 "<circle cx='7.2' cy='12' r='1.1' fill='{c}'/>"
                                 "<circle cx='7.2' cy='17.67' r='1.1' fill='{c}'/>"),
                  {}});
        s.insert(QStringLiteral("storage"),
                 {QStringLiteral("<path d='M6 5 H18 L20.5 13.5 V17.5 A2 2 0 0 1 18.5 19.5 H5.5 A2 2 0 0 1 3.5 17.5 "
                                 "V13.5 Z' " TB_LINE "/>"
                                 "<path d='M3.5 13.5 H20.5' " TB_LINE "/>"
                                 "<circle cx='16.8' cy='16.5' r='1.1' fill='{c}'/>"),
                  {}});

        // Marks on device tiles and actions.
        s.insert(QStringLiteral("push_pin"),
                 {QStringLiteral(
                      "<path d='M8.5 3.5 H15.5 M10 3.5 V9.5 L6.5 14.5 H17.5 L14 9.5 V3.5 M12 14.5 V21' " TB_LINE "/>"),
                  QStringLiteral("<path d='M10 3.5 V9.5 L6.5 14.5 H17.5 L14 9.5 V3.5 Z' fill='{c}' stroke='{c}' "
                                 "stroke-width='1.8' stroke-linejoin='round'/>"
                                 "<path d='M8.5 3.5 H15.5 M12 14.5 V21' " TB_LINE "/>")});
        s.insert(
            QStringLiteral("verified_user"),
            {QStringLiteral("<path d='M12 2.8 L19.5 5.6 V11.2 C19.5 15.9 16.4 19.6 12 21.2 C7.6 19.6 4.5 15.9 4.5 "
                            "11.2 V5.6 Z' " TB_LINE "/>"
                            "<path d='M8.6 12.1 L11 14.5 L15.5 10' " TB_LINE "/>"),
             QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='M12 1.85 L20.4 5 V11.2 C20.4 16.4 17 20.5 12 "
                            "22.15 C7 20.5 3.6 16.4 3.6 11.2 V5 Z "
                            "M9.38 11.32 L11 12.94 L14.72 9.22 A1.1 1.1 0 0 1 16.28 9.22 A1.1 1.1 0 0 1 16.28 10.78 "
                            "L11 16.06 L7.82 12.88 A1.1 1.1 0 0 1 7.82 11.32 A1.1 1.1 0 0 1 9.38 11.32 Z'/>")});
        s.insert(QStringLiteral("more_vert"), {QStringLiteral("<circle cx='12' cy='5.5' r='1.9' fill='{c}'/>"
                                                              "<circle cx='12' cy='12' r='1.9' fill='{c}'/>"
                                                              "<circle cx='12' cy='18.5' r='1.9' fill='{c}'/>"),
                                               {}});
        // The filled form strokes its outline in the fill colour at the outlined stroke width, so
        // the solid shape covers the outlined one's outer edge.
        s.insert(QStringLiteral("send"),
                 {QStringLiteral("<path d='M4.5 4.5 L20.5 12 L4.5 19.5 L7 12 Z' " TB_LINE "/>"
                                 "<path d='M7 12 H12.5' " TB_LINE "/>"),
                  QStringLiteral("<path d='M4.5 4.5 L20.5 12 L4.5 19.5 L7 12 Z' fill='{c}' stroke='{c}' "
                                 "stroke-width='1.8' stroke-linejoin='round'/>")});
        s.insert(QStringLiteral("qr_code_scanner"),
                 {QStringLiteral(
                      "<path d='M3.5 8 V5.5 A2 2 0 0 1 5.5 3.5 H8 M16 3.5 H18.5 A2 2 0 0 1 20.5 5.5 V8 "
                      "M20.5 16 V18.5 A2 2 0 0 1 18.5 20.5 H16 M8 20.5 H5.5 A2 2 0 0 1 3.5 18.5 V16' " TB_LINE "/>"
                      "<path d='M7 12 H17' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("refresh"),
                 {QStringLiteral(
                      "<path d='M18.22 15.49 A7.3 7.3 0 1 1 16.76 7.24 L20 10.5 M20 5.9 V10.5 H15.4' " TB_LINE "/>"),
                  {}});
        s.insert(
            QStringLiteral("wifi_tethering"),
            {QStringLiteral(
                 "<circle cx='12' cy='12' r='1.9' fill='{c}'/>"
                 "<path d='M14.97 9.03 A4.2 4.2 0 0 1 14.97 14.97 M9.03 9.03 A4.2 4.2 0 0 0 9.03 14.97' " TB_LINE "/>"
                 "<path d='M17.22 6.2 A7.8 7.8 0 0 1 17.22 17.8 M6.78 6.2 A7.8 7.8 0 0 0 6.78 17.8' " TB_LINE "/>"),
             {}});
        s.insert(QStringLiteral("message"),
                 {QStringLiteral("<path d='M3.5 19.8 V6 A2 2 0 0 1 5.5 4 H18.5 A2 2 0 0 1 20.5 6 V15 A2 2 0 0 1 18.5 "
                                 "17 H7 Z' " TB_LINE "/>"
                                 "<path d='M7.5 8.5 H16.5 M7.5 12.5 H13.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("upload_file"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>"
                                 "<path d='M12 18 V12 M9.3 14.6 L12 11.9 L14.7 14.6' " TB_LINE "/>")
                      .arg(fileOutline, fold),
                  {}});
        s.insert(QStringLiteral("clear_all"),
                 {QStringLiteral("<path d='M8 7 H20.5 M5.75 12 H18.25 M3.5 17 H16' " TB_LINE "/>"), {}});
        s.insert(QStringLiteral("close"), {QStringLiteral("<path d='M6 6 L18 18 M18 6 L6 18' " TB_LINE "/>"), {}});
        s.insert(QStringLiteral("check"), {QStringLiteral("<path d='M5 12.5 L9.8 17.2 L19 7.5' " TB_LINE "/>"), {}});
        s.insert(QStringLiteral("arrow_back"),
                 {QStringLiteral("<path d='M19.5 12 H4.8 M10.8 6 L4.8 12 L10.8 18' " TB_LINE "/>"), {}});
        s.insert(QStringLiteral("content_copy"),
                 {QStringLiteral("<rect x='8.5' y='8' width='11' height='12.5' rx='2' " TB_LINE "/>"
                                 "<path d='M15.5 8 V5.5 A2 2 0 0 0 13.5 3.5 H6.5 A2 2 0 0 0 4.5 5.5 V14 A2 2 0 0 0 6.5 "
                                 "16 H8.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("content_paste"),
                 {QStringLiteral("<path d='M9 4.5 H6.5 A2 2 0 0 0 4.5 6.5 V19 A2 2 0 0 0 6.5 21 H17.5 A2 2 0 0 0 19.5 "
                                 "19 V6.5 A2 2 0 0 0 17.5 4.5 H15' " TB_LINE "/>"
                                 "<rect x='9' y='3' width='6' height='3.5' rx='1' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("chevron_right"),
                 {QStringLiteral("<path d='M9.5 6.5 L15 12 L9.5 17.5' " TB_LINE "/>"), {}});
        s.insert(QStringLiteral("badge"),
                 {QStringLiteral(
                      "<rect x='3.5' y='6' width='17' height='13' rx='2' " TB_LINE "/>"
                      "<circle cx='9' cy='11.5' r='2' " TB_LINE "/>"
                      "<path d='M6 16.5 C6.5 14.8 11.5 14.8 12 16.5 M14.5 11 H18 M14.5 14 H17 M10 6 V4 H14 V6' " TB_LINE
                      "/>"),
                  {}});
        s.insert(QStringLiteral("lan"),
                 {QStringLiteral("<rect x='9' y='3.5' width='6' height='5' rx='1' " TB_LINE "/>"
                                 "<rect x='3' y='15.5' width='6' height='5' rx='1' " TB_LINE "/>"
                                 "<rect x='15' y='15.5' width='6' height='5' rx='1' " TB_LINE "/>"
                                 "<path d='M12 8.5 V12 M6 15.5 V12 H18 V15.5' " TB_LINE "/>"),
                  {}});
        s.insert(QStringLiteral("lock"),
                 {QStringLiteral("<rect x='5' y='10.5' width='14' height='10' rx='2' " TB_LINE "/>"
                                 "<path d='M8 10.5 V7.5 A4 4 0 0 1 16 7.5 V10.5 M12 14.5 V16.5' " TB_LINE "/>"),
                  {}});
        s.insert(
            QStringLiteral("privacy"),
            {QStringLiteral(
                 "<path d='M12 3 L19 6 V11.5 C19 15.8 16 19.3 12 20.8 C8 19.3 5 15.8 5 11.5 V6 Z' " TB_LINE "/>"
                 "<path d='M12 10.5 V15.5' " TB_LINE "/><circle cx='12' cy='7.9' r='0.6' fill='{c}' stroke='{c}'/>"),
             {}});
        s.insert(QStringLiteral("expand_more"),
                 {QStringLiteral("<path d='M6.5 9.5 L12 15 L17.5 9.5' " TB_LINE "/>"), {}});
        s.insert(
            QStringLiteral("open_in_new"),
            {QStringLiteral("<path d='M10.5 4.5 H6.5 A2 2 0 0 0 4.5 6.5 V17.5 A2 2 0 0 0 6.5 19.5 H17.5 A2 2 0 0 0 "
                            "19.5 17.5 V13.5' " TB_LINE "/>"
                            "<path d='M14 4.5 H19.5 V10 M19.5 4.5 L11 13' " TB_LINE "/>"),
             {}});
        s.insert(QStringLiteral("file_drop"),
                 {QStringLiteral(
                      "<path d='M3.5 13.5 V17.5 A2 2 0 0 0 5.5 19.5 H18.5 A2 2 0 0 0 20.5 17.5 V13.5' " TB_LINE "/>"
                      "<path d='M12 3.5 V13.5 M8 9.5 L12 13.5 L16 9.5' " TB_LINE "/>"),
                  {}});

        // States: a ring (outlined) or a disc with the mark cut out (filled). A stroke cannot cut, so the
        // cut-out check and cross are spelled as the outlines of their round-ended strokes.
        const QString ring = QStringLiteral("<circle cx='12' cy='12' r='8.7' " TB_LINE "/>");
        // The disc's radius of 9.6 is the ring's 8.7 plus half of its 1.8 stroke, so the filled
        // and outlined state icons share one outer edge.
        const QString disc = circlePath(12, 12, 9.6);
        // The cut-out check is written as the boundary of a thick stroke: straight sides joined by
        // arcs of radius 1.15 at each end. It lies wholly inside the disc, so the even-odd rule
        // leaves it empty.
        s.insert(QStringLiteral("check_circle"),
                 {ring + QStringLiteral("<path d='M8 12.3 L10.7 15 L16 9.7' " TB_LINE "/>"),
                  QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='%1 M8.21 11.59 L10.5 13.87 L15.79 8.59 "
                                 "A1.15 1.15 0 0 1 17.41 8.59 A1.15 1.15 0 0 1 17.41 10.21 L10.5 17.13 L6.59 13.21 "
                                 "A1.15 1.15 0 0 1 6.59 11.59 A1.15 1.15 0 0 1 8.21 11.59 Z'/>")
                      .arg(disc)});
        // %1%2%3 needs no separators because circlePath() and capsulePath() each end with a space;
        // the bar and the dot become holes in the disc.
        s.insert(QStringLiteral("error"), {ring + QStringLiteral("<path d='M12 7.6 V12.6' " TB_LINE
                                                                 "/><circle cx='12' cy='16.3' r='1.15' fill='{c}'/>"),
                                           QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='%1%2%3'/>")
                                               .arg(disc, capsulePath(12, 7.4, 12.8, 1.1), circlePath(12, 16.5, 1.3))});
        s.insert(
            QStringLiteral("cancel"),
            {ring + QStringLiteral("<path d='M9.2 9.2 L14.8 14.8 M14.8 9.2 L9.2 14.8' " TB_LINE "/>"),
             QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='%1 M13.63 12 L15.36 13.73 A1.15 1.15 0 0 1 "
                            "15.36 15.36 A1.15 1.15 0 0 1 13.73 15.36 L12 13.63 L10.27 15.36 A1.15 1.15 0 0 1 8.64 "
                            "15.36 A1.15 1.15 0 0 1 8.64 13.73 L10.37 12 L8.64 10.27 A1.15 1.15 0 0 1 8.64 8.64 "
                            "A1.15 1.15 0 0 1 10.27 8.64 L12 10.37 L13.73 8.64 A1.15 1.15 0 0 1 15.36 8.64 "
                            "A1.15 1.15 0 0 1 15.36 10.27 Z'/>")
                 .arg(disc)});
        s.insert(QStringLiteral("info"), {ring + QStringLiteral("<path d='M12 11 V16.4' " TB_LINE
                                                                "/><circle cx='12' cy='7.7' r='1.15' fill='{c}'/>"),
                                          QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='%1%2%3'/>")
                                              .arg(disc, capsulePath(12, 11.2, 16.6, 1.1), circlePath(12, 7.6, 1.3))});
        // The outlined triangle has arced corners. The filled triangle is larger and carries the
        // bar and the dot as holes after its own Z.
        s.insert(
            QStringLiteral("warning"),
            {QStringLiteral("<path d='M10.43 5.97 A1.8 1.8 0 0 1 13.57 5.97 L19.88 17.11 A1.8 1.8 0 0 1 18.31 19.8 "
                            "L5.69 19.8 A1.8 1.8 0 0 1 4.12 17.11 Z' " TB_LINE "/>"
                            "<path d='M12 9.8 V13.4' " TB_LINE "/><circle cx='12' cy='16.5' r='1.15' fill='{c}'/>"),
             QStringLiteral("<path fill-rule='evenodd' fill='{c}' d='M10.09 5.78 A2.2 2.2 0 0 1 13.91 5.78 L20.34 "
                            "17.12 A2.2 2.2 0 0 1 18.42 20.4 L5.58 20.4 A2.2 2.2 0 0 1 3.66 17.12 Z %1%2'/>")
                 .arg(capsulePath(12, 9.4, 13.6, 1.1), circlePath(12, 16.8, 1.3))});

        // Files and folders.
        s.insert(QStringLiteral("description"), {QStringLiteral("<path d='%1' " TB_LINE "/><path d='%2' " TB_LINE "/>"
                                                                "<path d='M9 13 H16 M9 16.8 H16' " TB_LINE "/>")
                                                     .arg(fileOutline, fold),
                                                 {}});
        // Shared by both folder forms and by the outlined zip folder.
        const QString folder = QStringLiteral("M3.5 7 A2 2 0 0 1 5.5 5 H9.6 L11.6 7.2 H18.5 A2 2 0 0 1 20.5 9.2 V17 A2 "
                                              "2 0 0 1 18.5 19 H5.5 A2 2 0 0 1 3.5 17 Z");
        // Like send, the filled folder is also stroked in its fill colour at the outline width,
        // which keeps the same outer size.
        s.insert(QStringLiteral("folder"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/>").arg(folder),
                  QStringLiteral("<path d='%1' fill='{c}' stroke='{c}' stroke-width='1.8' stroke-linejoin='round'/>")
                      .arg(folder)});
        s.insert(QStringLiteral("folder_zip"),
                 {QStringLiteral("<path d='%1' " TB_LINE "/>"
                                 "<rect x='13.7' y='8.1' width='1.8' height='1.8' fill='{c}'/>"
                                 "<rect x='15.5' y='9.9' width='1.8' height='1.8' fill='{c}'/>"
                                 "<rect x='13.7' y='11.7' width='1.8' height='1.8' fill='{c}'/>"
                                 "<rect x='13.6' y='13.9' width='3.8' height='3.6' rx='0.9' fill='{c}'/>")
                      .arg(folder),
                  {}});
        s.insert(QStringLiteral("inventory"),
                 {QStringLiteral(
                      "<rect x='3.5' y='3.8' width='17' height='4.6' rx='1.2' " TB_LINE "/>"
                      "<path d='M5 8.4 V18.2 A1.8 1.8 0 0 0 6.8 20 H17.2 A1.8 1.8 0 0 0 19 18.2 V8.4' " TB_LINE "/>"
                      "<path d='M10 12 H14' " TB_LINE "/>"),
                  {}});
        return s;
    }();
    return set;
}

#undef TB_LINE

} // namespace

// Returns the filled form only when it is requested and present. For example, image with filled
// true gives the outlined image. An unknown name gives an empty string, which paint() treats as
// nothing to draw.
QString iconSvgBody(const QString &name, bool filled)
{
    const auto it = iconSet().constFind(name);
    if (it == iconSet().constEnd())
        return {};
    return (filled && !it->filled.isEmpty()) ? it->filled : it->outlined;
}

IconItem::IconItem(QQuickItem *parent)
    : QQuickPaintedItem(parent)
{
    setAntialiasing(true);
    // The implicit size matches the 24-unit viewBox, so an icon without an explicit size draws at
    // one grid unit per pixel.
    setImplicitSize(24, 24);
}

void IconItem::setName(const QString &name)
{
    // An unchanged value returns early, so a binding that reassigns the same name neither repaints
    // nor emits.
    if (name == m_name)
        return;
    m_name = name;
    update();
    Q_EMIT nameChanged();
}

void IconItem::setFilled(bool filled)
{
    // Same early return as setName().
    if (filled == m_filled)
        return;
    m_filled = filled;
    update();
    Q_EMIT filledChanged();
}

void IconItem::setColor(const QColor &color)
{
    // Same early return; update() only schedules a repaint, and paint() reads the new colour when
    // it runs.
    if (color == m_color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

bool IconItem::known() const
{
    // Looks only at the name, not the filled flag; a name that is not found paints nothing.
    return iconSet().contains(m_name);
}

void IconItem::paint(QPainter *painter)
{
    // The markup is looked up on every paint, so a new name or filled flag takes effect at the
    // next repaint.
    const QString body = iconSvgBody(m_name, m_filled);
    // Nothing is drawn for an unknown name or for a zero or negative width or height.
    if (body.isEmpty() || width() <= 0 || height() <= 0)
        return;
    // The viewBox maps the table's 24-unit coordinates onto whatever rectangle render() is given.
    const QString svg = QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' "
                                       "width='24' height='24'>%1</svg>")
                            .arg(QString(body).replace(QStringLiteral("{c}"), m_color.name(QColor::HexRgb)));
    // The SVG text is parsed again on every paint; nothing is kept between calls.
    QSvgRenderer renderer(svg.toUtf8());
    painter->setRenderHint(QPainter::Antialiasing);
    // Applying alpha as opacity fades the whole icon evenly, including overlapping parts; a colour
    // with alpha 128 gives an opacity of about 0.5.
    painter->setOpacity(m_color.alphaF());
    // Uses the largest square that fits, centred: at 40 by 24 the side is 24 and the target is (8,
    // 0, 24, 24), so the icon keeps its aspect ratio.
    const qreal side = qMin(width(), height());
    renderer.render(painter, QRectF((width() - side) / 2, (height() - side) / 2, side, side));
}

} // namespace tembrix
