// Contrast of every colour pair the screens draw from the theme, in both schemes, against WCAG 2.2
// AA: 4.5:1 for text, 3:1 for icons, control edges and large text. A tint on a tint is measured as
// drawn: each translucent layer laid over the one under it.
//
// TEMBRIX_CONTRAST_TSV=<file> also writes the measured table there (scripts/contrast_table.py
// turns two such tables into the before/after table).
#include <QTest>

#ifdef TEMBRIX_THEME_CONTRAST

#include "theme/app_theme.h"
#include "util/file_pick_category.h"
#include "util/file_type_visuals.h"

#include <QFile>
#include <QTextStream>
#include <cmath>
#include <functional>
#include <vector>

using namespace tembrix;

namespace {

constexpr double kText = 4.5;
constexpr double kGraphic = 3.0;
// Not a ratio: the layer must darken what it covers.
constexpr double kDarker = 0;

// Linearises one sRGB channel in the range 0 to 1. Values up to 0.04045 scale linearly, and above
// that the power curve applies; for example, 0.5 gives about 0.214.
double channel(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// Relative luminance weights the linear channels with green heaviest: white gives 1.0 and black 0.
double luminance(const QColor &c)
{
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The argument order does not matter: the lighter luminance plus 0.05 is divided by the darker
// plus 0.05. The result runs from 1 to 21; black and white give 1.05 / 0.05 = 21.
double ratio(const QColor &a, const QColor &b)
{
    const double x = luminance(a), y = luminance(b);
    return (std::max(x, y) + 0.05) / (std::min(x, y) + 0.05);
}

// `top` laid over the opaque `under`, as the scene graph blends it.
QColor over(const QColor &under, const QColor &top)
{
    // Each channel becomes top·a + under·(1 − a), and the result is opaque. under's own alpha is
    // ignored, so under must already be opaque. For example, black at 0.4 over white gives 0.6 ×
    // 255 = 153, which is #999999.
    const double a = top.alphaF();
    const auto mix = [a](double t, double u) { return t * a + u * (1 - a); };
    return QColor::fromRgbF(float(mix(top.redF(), under.redF())), float(mix(top.greenF(), under.greenF())),
                            float(mix(top.blueF(), under.blueF())));
}

// Returns a copy of c with alpha a; the caller's colour is untouched because c is taken by value.
QColor alpha(QColor c, double a)
{
    c.setAlphaF(float(a));
    return c;
}

// A foreground on a stack of layers, the first opaque.
struct Drawn
{
    // fg may be translucent. It is blended over the composed background before it is measured.
    QColor fg;
    std::vector<QColor> layers;

    // Starts from layers.front(), so every Drawn needs at least one layer, the opaque base. Each
    // further layer is laid over the result so far.
    QColor background() const
    {
        QColor bg = layers.front();
        for (size_t i = 1; i < layers.size(); ++i)
            bg = over(bg, layers[i]);
        return bg;
    }
    QColor foreground() const { return over(background(), fg); }
};

struct Pair
{
    // The label used in the row names and the TSV.
    QByteArray element;
    // A contrast ratio to reach, or kDarker to ask for a luminance comparison instead.
    double minimum;
    // Builds the drawn pair from one scheme's theme, so the same list serves both schemes.
    std::function<Drawn(const AppTheme &)> draw;
};

// QColor::fromRgba reads the value as 0xAARRGGBB, so the top byte carries the colour's alpha.
QColor argb(quint32 v)
{
    return QColor::fromRgba(v);
}

// An icon in a colour on a plate of the same colour, on a card.
Drawn onPlate(const AppTheme &t, const QColor &c, double plate)
{
    // The first layer is the card surface, the second is c at the plate's opacity over it, and the
    // icon in full c is measured against the two.
    return {c, {t.colors.surface, alpha(c, plate)}};
}

// Rebuilt on each call. The order here is the row order of the data table and of the TSV.
std::vector<Pair> pairs()
{
    using T = const AppTheme &;
    std::vector<Pair> p = {
        {"Text on a card", kText,
         [](T t) {
             return Drawn{t.colors.onSurface, {t.colors.surface}};
         }},
        {"Text on the page", kText,
         [](T t) {
             return Drawn{t.colors.onSurface, {t.colors.background}};
         }},
        {"Secondary text on a card", kText,
         [](T t) {
             return Drawn{t.semantic.textSecondary, {t.colors.surface}};
         }},
        {"Secondary text on the page", kText,
         [](T t) {
             return Drawn{t.semantic.textSecondary, {t.colors.background}};
         }},
        {"Unselected segment or filter", kText,
         [](T t) {
             return Drawn{t.semantic.textSecondary, {t.colors.surfaceContainerHighest}};
         }},
        {"Hint and faint text on a card", kText,
         [](T t) {
             return Drawn{t.semantic.textTertiary, {t.colors.surface}};
         }},
        {"Faint text on the page", kText,
         [](T t) {
             return Drawn{t.semantic.textTertiary, {t.colors.background}};
         }},
        {"Primary text on a card (text buttons, links)", kText,
         [](T t) {
             return Drawn{t.colors.primary, {t.colors.surface}};
         }},
        {"Primary text on the page", kText,
         [](T t) {
             return Drawn{t.colors.primary, {t.colors.background}};
         }},
        {"Filled button and selected segment label", kText,
         [](T t) {
             return Drawn{t.colors.onPrimary, {t.colors.primary}};
         }},
        {"Selected destination label", kText,
         [](T t) {
             return Drawn{t.colors.primary, {t.colors.surface, alpha(t.colors.primary, 0.18)}};
         }},
        {"Selected history filter", kText,
         [](T t) {
             return Drawn{t.colors.primary, {t.colors.surface, alpha(t.colors.primary, 0.16)}};
         }},
        {"Chip \"Completed\"", kText, [](T t) { return onPlate(t, t.colors.primary, 0.12); }},
        {"Chip \"Cancelled\"", kText, [](T t) { return onPlate(t, t.semantic.textTertiary, 0.12); }},
        {"Chip \"Failed\"", kText, [](T t) { return onPlate(t, t.accents.danger, 0.12); }},
        {"Chip \"Declined\"", kText, [](T t) { return onPlate(t, t.accents.warning, 0.12); }},
        {"Error text on the page", kText,
         [](T t) {
             return Drawn{t.colors.error, {t.colors.background}};
         }},
        {"Error text on a card", kText,
         [](T t) {
             return Drawn{t.colors.error, {t.colors.surface}};
         }},
        {"Danger text and button on the page", kText,
         [](T t) {
             return Drawn{t.accents.danger, {t.colors.background}};
         }},
        {"Danger text on a card", kText,
         [](T t) {
             return Drawn{t.accents.danger, {t.colors.surface}};
         }},
        // The banner's own red wash over the page.
        {"Server banner text", kText,
         [](T t) {
             return Drawn{t.accents.danger, {t.colors.background, argb(0x1AEF4444)}};
         }},
        {"This-device card caption (white at 85 %)", kText,
         [](T t) {
             // White at 85 % is blended into the brand colour beneath it and measured as that
             // blend.
             return Drawn{alpha(Qt::white, 0.85), {t.accents.brandStart}};
         }},
        {"This-device card caption, middle of the gradient", kText,
         [](T t) {
             return Drawn{alpha(Qt::white, 0.85), {t.accents.brandMiddle}};
         }},
        {"Empty-state icon", kGraphic,
         [](T t) {
             return Drawn{alpha(t.colors.primary, 0.85), {t.semantic.iconBackground}};
         }},
        {"Phone icon", kGraphic, [](T t) { return onPlate(t, t.accents.deviceMobile, 0.10); }},
        {"Desktop icon", kGraphic, [](T t) { return onPlate(t, t.accents.deviceDesktop, 0.10); }},
        {"Other device icon", kGraphic, [](T t) { return onPlate(t, t.accents.deviceOther, 0.10); }},
        {"Success icon on a card", kGraphic,
         [](T t) {
             return Drawn{t.accents.success, {t.colors.surface}};
         }},
        {"Success icon on the page", kGraphic,
         [](T t) {
             return Drawn{t.accents.success, {t.colors.background}};
         }},
        {"Warning icon", kGraphic, [](T t) { return onPlate(t, t.accents.warning, 0.12); }},
        {"Switch on: thumb on track", kGraphic,
         [](T t) {
             return Drawn{t.colors.onPrimary, {t.colors.primary}};
         }},
        {"Switch on: track on a card", kGraphic,
         [](T t) {
             return Drawn{t.colors.primary, {t.colors.surface}};
         }},
        {"Switch off: thumb on track", kGraphic,
         [](T t) {
             return Drawn{t.accents.switchThumbOff, {t.colors.surface, t.accents.switchTrackOff}};
         }},
        {"Switch off: thumb on a card", kGraphic,
         [](T t) {
             return Drawn{t.accents.switchThumbOff, {t.colors.surface}};
         }},
        {"Field outline on a card", kGraphic,
         [](T t) {
             return Drawn{t.colors.outline, {t.colors.surface}};
         }},
        {"Field outline on the page", kGraphic,
         [](T t) {
             return Drawn{t.colors.outline, {t.colors.background}};
         }},
        {"Tile edge on the page", kGraphic,
         [](T t) {
             return Drawn{t.accents.tileBorder, {t.colors.background}};
         }},
        {"Focus ring on a filter chip", kGraphic,
         [](T t) {
             return Drawn{t.colors.primary, {t.colors.surfaceContainerHighest}};
         }},
        {"Progress bar on its track", kGraphic,
         [](T t) {
             return Drawn{t.colors.primary, {t.semantic.progressTrack}};
         }},
        {"Sheet scrim over the page (darkens)", kDarker,
         [](T t) {
             // Marked kDarker: the scrim only has to come out darker than the page.
             return Drawn{t.accents.scrim, {t.colors.background}};
         }},
    };
    // The pick tiles and the file rows draw each kind in the one colour of its category.
    const std::pair<FilePickCategory, const char *> categories[] = {
        {FilePickCategory::documents, "Documents"}, {FilePickCategory::images, "Images"},
        {FilePickCategory::videos, "Videos"},       {FilePickCategory::audio, "Audio"},
        {FilePickCategory::archives, "Archives"},   {FilePickCategory::other, "Other"}};
    // Adds one pair per category, drawn in that category's accent colour. The structured binding
    // is copied into a named capture because it cannot be captured directly before C++20.
    for (const auto &[category, caption] : categories) {
        p.push_back({QByteArray("Pick tile icon: ") + caption, kGraphic,
                     [category = category](T t) { return onPlate(t, argb(filePickAccentColor(category)), 0.12); }});
    }
    // One sample name per kind of file. The icon colour comes from fileIconColorFor, given the
    // name and an empty second argument.
    const char *const files[] = {"report.pdf", "photo.png", "clip.mp4", "song.mp3", "backup.zip", "data.bin"};
    for (const char *file : files) {
        // file points to a string literal, so capturing the pointer by value stays valid after the
        // loop ends.
        p.push_back({QByteArray("File icon: ") + file, kGraphic, [file](T t) {
                         return onPlate(t, argb(fileIconColorFor(QString::fromLatin1(file), QString())), 0.12);
                     }});
    }
    return p;
}

struct Scheme
{
    const char *name;
    AppTheme theme;
};

// Both themes are built anew on every call.
std::vector<Scheme> schemes()
{
    return {{"light", buildAppTheme(Brightness::light)}, {"dark", buildAppTheme(Brightness::dark)}};
}

QString hex(const QColor &c)
{
    // HexRgb drops the alpha. The colours measured are opaque by then, because foreground() always
    // goes through over().
    return c.name(QColor::HexRgb).toUpper();
}

} // namespace

class TestThemeContrast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // With the variable unset, no table is written and the tests run as usual.
        const QString path = qEnvironmentVariable("TEMBRIX_CONTRAST_TSV");
        if (path.isEmpty())
            return;
        QFile file(path);
        // Truncate replaces any earlier table, and Text gives the platform's line endings.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text));
        QTextStream out(&file);
        out << "scheme\telement\tforeground\tbackground\tratio\tminimum\n";
        for (const Scheme &s : schemes()) {
            for (const Pair &p : pairs()) {
                const Drawn d = p.draw(s.theme);
                // Uses the same measurement as the test rows: the ratio to two decimals, the
                // minimum to one.
                out << s.name << '\t' << p.element << '\t' << hex(d.foreground()) << '\t' << hex(d.background()) << '\t'
                    << QString::number(ratio(d.foreground(), d.background()), 'f', 2) << '\t'
                    << QString::number(p.minimum, 'f', 1) << '\n';
            }
        }
    }

    // The formula itself, on pairs whose ratios are known.
    void ratioOfKnownPairs()
    {
        // 21:1 and 1:1 are the two ends of the scale. #777777 on white, at 4.48, sits just under
        // the text minimum, so an error in the formula would show here.
        QCOMPARE(QString::number(ratio(Qt::black, Qt::white), 'f', 2), QStringLiteral("21.00"));
        QCOMPARE(QString::number(ratio(Qt::white, Qt::white), 'f', 2), QStringLiteral("1.00"));
        QCOMPARE(QString::number(ratio(QColor(0x77, 0x77, 0x77), Qt::white), 'f', 2), QStringLiteral("4.48"));
        QCOMPARE(hex(over(Qt::white, alpha(Qt::black, 0.4))), QStringLiteral("#999999"));
    }

    void pairMeetsItsMinimum_data()
    {
        QTest::addColumn<QColor>("fg");
        QTest::addColumn<QColor>("bg");
        QTest::addColumn<double>("minimum");
        for (const Scheme &s : schemes()) {
            for (const Pair &p : pairs()) {
                const Drawn d = p.draw(s.theme);
                // Row names take the form "scheme: element". The colours stored are the composed,
                // opaque ones.
                QTest::addRow("%s: %s", s.name, p.element.constData()) << d.foreground() << d.background() << p.minimum;
            }
        }
    }

    void pairMeetsItsMinimum()
    {
        QFETCH(QColor, fg);
        QFETCH(QColor, bg);
        QFETCH(double, minimum);
        // The exact comparison is sound because 0 lies below the lowest possible ratio, 1, so no
        // real minimum can equal kDarker.
        if (minimum == kDarker) {
            QVERIFY2(luminance(fg) < luminance(bg),
                     qPrintable(QStringLiteral("%1 does not darken %2").arg(hex(fg), hex(bg))));
            return;
        }
        const double r = ratio(fg, bg);
        // A failure reports both colours, the measured ratio and the minimum.
        QVERIFY2(r >= minimum,
                 qPrintable(QStringLiteral("%1 on %2 is %3:1, below %4:1")
                                .arg(hex(fg), hex(bg), QString::number(r, 'f', 2), QString::number(minimum, 'f', 1))));
    }

    // Halfway through a switch of scheme the colours are a blend, and each one ends on its target.
    void lerpReachesTheTarget()
    {
        const AppTheme light = buildAppTheme(Brightness::light);
        const AppTheme dark = buildAppTheme(Brightness::dark);
        // At t = 1 every field must equal the target, in both directions. At t = 0 the start must
        // be kept, checked here on one field.
        QVERIFY(light.lerp(dark, 1.0) == dark);
        QVERIFY(dark.lerp(light, 1.0) == light);
        QCOMPARE(light.lerp(dark, 0.0).accents.danger, light.accents.danger);
    }
};

#else

class TestThemeContrast : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Without TEMBRIX_THEME_CONTRAST the binary still builds, and its one test reports a skip.
    void skipped() { QSKIP("built without the screens"); }
};

#endif

// Outside the #ifdef, so both branches share one main and one moc include.
QTEST_MAIN(TestThemeContrast)

#include "tst_theme_contrast.moc"
