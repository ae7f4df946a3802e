// Draws the program's own pictures into resources/icons: every named image in two sizes
// (<name>32.png at 32 pixels, <name>.png at 128 for the larger icon sizes), the small
// decorations and cursors at their own sizes, and the program's icon. Run from the top of
// the tree: build/tools/make-icons [DIR] (default resources/icons). With --sheet FILE it draws
// every picture at 32 and at 64 pixels on a light and on a dark background into one image,
// to look at the set.
//
// One drawing per picture, on a 32-unit grid, so that both sizes come from the same lines.
// Every shape has a light fill inside a dark outline: the pictures read on light and on
// dark backgrounds alike.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using Draw = std::function<void(QPainter&)>;

const QColor kOutline(40, 46, 58);
const QColor kFolder(74, 144, 217);
const QColor kFolderTab(52, 116, 190);
const QColor kFolderLight(133, 186, 240);
const QColor kPage(251, 251, 251);
const QColor kPageFold(214, 220, 228);
const QColor kPageLines(150, 160, 172);
const QColor kBezel(70, 78, 92);
const QColor kScreen(84, 160, 228);
const QColor kScreenOn(150, 214, 255);
const QColor kMetal(170, 178, 190);
const QColor kGreen(46, 160, 67);
const QColor kRed(204, 51, 51);
const QColor kAmber(230, 150, 40);
const QColor kWhite(255, 255, 255);
const QColor kGrey(150, 155, 162);

// The width is in grid units and grows with the painter's scale: 1.0 is one pixel at 32 and four
// at 128.
QPen outline(double width = 1.0) {
    QPen pen(kOutline, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// Leaves its pen and brush set on the painter, so whatever is drawn next must choose its own.
// Coordinates ending in .5 keep one-unit outlines sharp at 32 pixels: a line centred on 3.5 covers
// exactly 3 to 4.
void shape(QPainter& p, const QPainterPath& path, const QColor& fill, double width = 1.0) {
    p.setPen(outline(width));
    p.setBrush(fill);
    p.drawPath(path);
}

QPainterPath rounded(double x, double y, double w, double h, double r) {
    QPainterPath path;
    path.addRoundedRect(QRectF(x, y, w, h), r, r);
    return path;
}

// ---- Shapes -------------------------------------------------------------------------------

void folder(QPainter& p, QColor body = kFolder, bool open = false) {
    // The back panel reaches down to 26.5 although the front covers most of it; only the tab and a
    // strip along the top stay visible on a closed folder.
    QPainterPath back;
    back.moveTo(3.5, 8.5);
    back.lineTo(3.5, 6.5);
    back.quadTo(3.5, 5.5, 4.5, 5.5);
    back.lineTo(12, 5.5);
    back.lineTo(14.5, 8.5);
    back.lineTo(27.5, 8.5);
    back.quadTo(28.5, 8.5, 28.5, 9.5);
    back.lineTo(28.5, 26.5);
    back.lineTo(3.5, 26.5);
    back.closeSubpath();
    shape(p, back, body.darker(118));
    // Painted from back to front: the sheet starts at 9.5 and the flap at 13.5, so four units of
    // paper show between the back panel and the flap.
    if (open) {
        shape(p, rounded(6.5, 9.5, 19, 10, 0.5), kPage);
        QPainterPath flap;
        flap.moveTo(2.5, 13.5);
        flap.lineTo(26.5, 13.5);
        flap.lineTo(29.5, 13.5);
        flap.lineTo(27, 26.5);
        flap.lineTo(4.5, 26.5);
        flap.closeSubpath();
        shape(p, flap, body.lighter(112));
        return;
    }
    shape(p, rounded(3.5, 10.5, 25, 16, 1), body);
    p.setPen(QPen(body.lighter(135), 1));
    p.drawLine(QPointF(5, 12), QPointF(27, 12));
}

void page(QPainter& p, QColor fill = kPage, bool lines = true) {
    QPainterPath sheet;
    sheet.moveTo(7.5, 3.5);
    sheet.lineTo(19.5, 3.5);
    sheet.lineTo(25.5, 9.5);
    sheet.lineTo(25.5, 28.5);
    sheet.lineTo(7.5, 28.5);
    sheet.closeSubpath();
    shape(p, sheet, fill);
    // The fold is left as an open path. Filling closes it along the diagonal, while the stroke
    // draws just the two inner edges, since the sheet's own outline already runs along the
    // diagonal.
    QPainterPath fold;
    fold.moveTo(19.5, 3.5);
    fold.lineTo(19.5, 9.5);
    fold.lineTo(25.5, 9.5);
    shape(p, fold, kPageFold);
    // Callers pass false when they put their own text or mark on the sheet.
    if (!lines) return;
    p.setPen(QPen(kPageLines, 1));
    for (double y : {13.5, 16.5, 19.5, 22.5}) p.drawLine(QPointF(10.5, y), QPointF(22.5, y));
}

// The screen colour counts only while the monitor is off; when on, kScreenOn replaces it and a
// slanting white streak is added.
void monitor(QPainter& p, bool on, QColor screen = kScreen) {
    shape(p, rounded(3.5, 4.5, 25, 18, 2), kBezel);
    shape(p, rounded(6, 7, 20, 13, 0.5), on ? kScreenOn : screen, 0.8);
    if (on) {
        p.setPen(QPen(kWhite, 1.2));
        p.drawLine(QPointF(8.5, 17.5), QPointF(13, 9.5));
    }
    // The stand begins at 22.5, the lower edge of the case (4.5 + 18), so the two outlines share
    // one line.
    QPainterPath stand;
    stand.moveTo(13.5, 22.5);
    stand.lineTo(18.5, 22.5);
    stand.lineTo(19.5, 26.5);
    stand.lineTo(12.5, 26.5);
    stand.closeSubpath();
    shape(p, stand, kMetal);
    shape(p, rounded(8.5, 26.5, 15, 2.5, 1), kMetal);
}

// The lamp sits at the far right, from x = 23 to 26, which leaves the left of the box free for the
// slot or the lettering that callers add.
void driveBox(QPainter& p, QColor body, QColor light) {
    shape(p, rounded(3.5, 10.5, 25, 12, 2), body);
    p.setPen(QPen(body.lighter(130), 1));
    p.drawLine(QPointF(6, 13), QPointF(26, 13));
    p.setPen(outline(0.8));
    p.setBrush(light);
    p.drawEllipse(QPointF(24.5, 18.5), 1.5, 1.5);
}

void disc(QPainter& p, bool open) {
    // The gradient's radius of 13 is slightly more than the disc's 12.5, so the rim comes close to
    // the last colour. That colour is all that tells the open disc from the closed one.
    QRadialGradient g(QPointF(16, 16), 13);
    g.setColorAt(0, QColor(235, 240, 248));
    g.setColorAt(0.6, QColor(190, 205, 230));
    g.setColorAt(1, open ? QColor(210, 180, 240) : QColor(170, 190, 225));
    p.setPen(outline());
    p.setBrush(g);
    p.drawEllipse(QPointF(16, 16), 12.5, 12.5);
    p.setBrush(kWhite);
    p.drawEllipse(QPointF(16, 16), 3.5, 3.5);
}

// Open and closed differ only in the shutter at the top, white when open and metal when closed.
void floppyDisk(QPainter& p, bool open) {
    QPainterPath body;
    body.moveTo(4.5, 4.5);
    body.lineTo(24.5, 4.5);
    body.lineTo(27.5, 7.5);
    body.lineTo(27.5, 27.5);
    body.lineTo(4.5, 27.5);
    body.closeSubpath();
    shape(p, body, QColor(70, 90, 160));
    shape(p, rounded(9.5, 4.5, 13, 8, 0.5), open ? kWhite : kMetal);
    shape(p, rounded(8.5, 16.5, 15, 11, 0.5), kPage);
    p.setPen(QPen(kPageLines, 1));
    p.drawLine(QPointF(11, 20.5), QPointF(21, 20.5));
    p.drawLine(QPointF(11, 23.5), QPointF(21, 23.5));
}

// ---- Small marks drawn over a shape -------------------------------------------------------

void badge(QPainter& p, QColor fill, double cx = 23.5, double cy = 23.5, double r = 6.5) {
    // With the default centre and radius the disc spans 17 to 30 on both axes, the same square in
    // which letterBadge centres its text.
    p.setPen(outline());
    p.setBrush(fill);
    p.drawEllipse(QPointF(cx, cy), r, r);
}

// Every offset and the arrow's line width are multiplied by s, so the mark keeps its proportions.
// With s = 2.1 around (16, 16) the badge has a radius of 13.65 and nearly fills the grid. The
// badge's own outline stays one unit wide.
void linkArrow(QPainter& p, double cx = 23.5, double cy = 23.5, double s = 1.0) {
    badge(p, kWhite, cx, cy, 6.5 * s);
    QPen pen(kOutline, 1.6 * s);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    QPainterPath arc;
    arc.moveTo(cx - 3 * s, cy + 3 * s);
    arc.quadTo(cx - 3 * s, cy - 2.5 * s, cx + 2.5 * s, cy - 2.5 * s);
    p.drawPath(arc);
    // The head's tip lies half a unit (times s) beyond the end of the arc, at the same height, so
    // the curve runs into the point.
    QPainterPath head;
    head.moveTo(cx + 0.5 * s, cy - 4.5 * s);
    head.lineTo(cx + 3 * s, cy - 2.5 * s);
    head.lineTo(cx + 0.5 * s, cy - 0.5 * s);
    p.drawPath(head);
}

// (cx, cy) is the middle of the eaves, not of the whole house: the roof rises 5 * s above it and
// the walls drop 4.5 * s below. The door ends level with the walls, as 1.2 + 3.3 = 4.5.
void house(QPainter& p, double cx, double cy, double s, QColor fill = kWhite) {
    QPainterPath h;
    h.moveTo(cx, cy - 5 * s);
    h.lineTo(cx + 5.5 * s, cy);
    h.lineTo(cx + 4 * s, cy);
    h.lineTo(cx + 4 * s, cy + 4.5 * s);
    h.lineTo(cx - 4 * s, cy + 4.5 * s);
    h.lineTo(cx - 4 * s, cy);
    h.lineTo(cx - 5.5 * s, cy);
    h.closeSubpath();
    shape(p, h, fill, 0.9);
    p.setPen(Qt::NoPen);
    p.setBrush(kFolderTab);
    p.drawRect(QRectF(cx - 1.2 * s, cy + 1.2 * s, 2.4 * s, 3.3 * s));
}

// The painter's scale applies to the font as well as to the box, so text keeps its place and
// proportion at 128 pixels. If DejaVu Sans is not installed Qt substitutes another font, and the
// sizes chosen by the callers may then fit differently.
void letter(QPainter& p, const QString& text, QRectF box, QColor colour, double size) {
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPointSizeF(size);
    p.setFont(f);
    p.setPen(colour);
    p.drawText(box, Qt::AlignCenter, text);
}

void letterBadge(QPainter& p, const QString& text, QColor fill) {
    badge(p, fill);
    letter(p, text, QRectF(17, 17, 13, 13), kWhite, 7.5);
}

void question(QPainter& p, double cx, double cy, double s, QColor colour) {
    // Box and font size both follow s: at 1.3 the box is 15.6 by 18.2 units and the font 14.3
    // points.
    letter(p, "?", QRectF(cx - 6 * s, cy - 7 * s, 12 * s, 14 * s), colour, 11 * s);
}

void globe(QPainter& p, double cx, double cy, double r) {
    p.setPen(outline(0.9));
    p.setBrush(QColor(96, 190, 140));
    p.drawEllipse(QPointF(cx, cy), r, r);
    p.setPen(QPen(kWhite, 0.9));
    p.setBrush(Qt::NoBrush);
    // A narrow ellipse serves as the meridians. The inset of 0.6 is fixed and does not shrink with
    // r, so the radius has to stay well above it; the pictures use 5.5 and 12.5.
    p.drawEllipse(QPointF(cx, cy), r * 0.45, r - 0.6);
    p.drawLine(QPointF(cx - r + 0.6, cy), QPointF(cx + r - 0.6, cy));
    p.drawLine(QPointF(cx, cy - r + 0.6), QPointF(cx, cy + r - 0.6));
}

// The arrow is 10 * s high and wide, centred on (cx, cy): at (16, 18) with s = 1 it runs from 13
// to 23 vertically.
void arrowDown(QPainter& p, double cx, double cy, double s, QColor fill) {
    QPainterPath a;
    a.moveTo(cx - 2 * s, cy - 5 * s);
    a.lineTo(cx + 2 * s, cy - 5 * s);
    a.lineTo(cx + 2 * s, cy);
    a.lineTo(cx + 5 * s, cy);
    a.lineTo(cx, cy + 5 * s);
    a.lineTo(cx - 5 * s, cy);
    a.lineTo(cx - 2 * s, cy);
    a.closeSubpath();
    shape(p, a, fill, 0.9);
}

void gear(QPainter& p, double cx, double cy, double r, QColor fill) {
    QPainterPath g;
    const int teeth = 8;
    // Sixteen corners, 22.5 degrees apart, alternate between the full radius and 0.72 of it. With
    // r = 8 the tips lie at 8 and the notches at 5.76.
    for (int i = 0; i < teeth * 2; ++i) {
        double a = i * M_PI / teeth;
        double rr = (i % 2) ? r * 0.72 : r;
        QPointF pt(cx + rr * std::cos(a), cy + rr * std::sin(a));
        if (i == 0)
            g.moveTo(pt);
        else
            g.lineTo(pt);
    }
    g.closeSubpath();
    // The hole is cut out of the path instead of being painted over, so whatever lies under the
    // gear shows through it.
    QPainterPath hole;
    hole.addEllipse(QPointF(cx, cy), r * 0.3, r * 0.3);
    shape(p, g.subtracted(hole), fill, 0.9);
}

// The tip is at (3, 2). Pictures that add a mark place it to the lower right, leaving the tip
// uncovered.
void cursorArrow(QPainter& p) {
    QPainterPath a;
    a.moveTo(3, 2);
    a.lineTo(3, 20);
    a.lineTo(7.5, 15.5);
    a.lineTo(11, 22.5);
    a.lineTo(14, 21);
    a.lineTo(10.5, 14.5);
    a.lineTo(16.5, 14.5);
    a.closeSubpath();
    p.setPen(QPen(kOutline, 1.2));
    p.setBrush(kWhite);
    p.drawPath(a);
}

void check(QPainter& p, QColor colour, double w) {
    QPainterPath c;
    c.moveTo(3, 8);
    c.lineTo(6, 11);
    c.lineTo(11.5, 3.5);
    // The same path is stroked twice, first in white and 1.6 wider, which leaves a rim of 0.8 on
    // each side so the mark stands out on a dark ground. Reversing the order would hide the
    // coloured stroke.
    QPen halo(kWhite, w + 1.6);
    halo.setCapStyle(Qt::RoundCap);
    halo.setJoinStyle(Qt::RoundJoin);
    p.setPen(halo);
    p.setBrush(Qt::NoBrush);
    p.drawPath(c);
    QPen pen(colour, w);
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
    p.setPen(pen);
    p.drawPath(c);
}

void cross(QPainter& p, QColor colour, double w, double lo, double hi) {
    // White goes first as a wider halo, and both diagonals get it before any colour is drawn;
    // otherwise the second halo would cut through the first coloured line. The width is chosen by
    // comparing with kWhite, so a white mark would get the wide pen in both passes.
    for (QColor c : {kWhite, colour}) {
        QPen pen(c, c == kWhite ? w + 1.6 : w);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(lo, lo), QPointF(hi, hi));
        p.drawLine(QPointF(hi, lo), QPointF(lo, hi));
    }
}

void dash(QPainter& p, double w, double lo, double hi, double y) {
    for (QColor c : {kWhite, kOutline}) {
        QPen pen(c, c == kWhite ? w + 1.6 : w);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(lo, y), QPointF(hi, y));
    }
}

// The loading marks: a ring of four parts, one lit at each step.
void loading(QPainter& p, int step) {
    const QPointF c(24, 24);
    p.setPen(outline());
    p.setBrush(kWhite);
    p.drawEllipse(c, 7, 7);
    for (int i = 0; i < 4; ++i) {
        // A step outside 0 to 3 matches no part and leaves the ring all grey. The flat cap
        // matters: round caps would reach 1.3 units past each end and close the gaps between the
        // parts.
        QPen pen(i == step ? kAmber : kGrey, 2.6);
        pen.setCapStyle(Qt::FlatCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt measures arcs in sixteenths of a degree, from three o'clock and counterclockwise, so
        // the negative span runs clockwise. Part 0 goes from 82 down to 8 degrees and part 1 from
        // -8 to -82, leaving 16 degrees between neighbours. Rising steps therefore light the parts
        // clockwise from the top right.
        p.drawArc(QRectF(c.x() - 4.5, c.y() - 4.5, 9, 9), (90 - i * 90 - 8) * 16, -74 * 16);
    }
}

void logo(QPainter& p) {
    shape(p, rounded(2.5, 2.5, 27, 27, 6), QColor(32, 128, 110));
    // A frond of kelp over a wave.
    QPainterPath frond;
    // Both sides of the frond curve up to a tip at (14, 6) and back to the base, which
    // closeSubpath joins into a filled shape.
    frond.moveTo(16, 25);
    frond.cubicTo(10, 19, 20, 14, 14, 6);
    frond.cubicTo(23, 11, 16, 18, 19, 25);
    frond.closeSubpath();
    shape(p, frond, QColor(160, 220, 120), 0.9);
    p.setPen(QPen(kWhite, 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath wave;
    wave.moveTo(6, 24);
    wave.cubicTo(9, 21, 12, 27, 16, 24);
    wave.cubicTo(20, 21, 23, 27, 26, 24);
    p.drawPath(wave);
}

// ---- The pictures -------------------------------------------------------------------------

struct Picture {
    // Becomes the file name, so it must be unique; a second entry with the same name would
    // overwrite the first one's picture.
    const char* name;
    // Only the width is tested to tell the two kinds apart, so a picture with its own size needs
    // both values set.
    int width, height;  // their own size; 0: drawn at 32 and at 128
    // May leave pen, brush, opacity or scale changed: save gives each call a fresh painter, and
    // sheet restores the state afterwards.
    Draw draw;
};

// Builds the table that main and sheet both walk. The small drawings defined first are combined
// into the entries below, and some serve several names. They capture each other by copy because
// the returned functions are called after these locals are gone.
std::vector<Picture> pictures() {
    // Draws the base first and the mark over it with the same painter, so a base that moves or
    // scales the painter has to restore it or the mark shifts too.
    auto withBadge = [](Draw base, Draw mark) {
        return [base, mark](QPainter& p) {
            base(p);
            mark(p);
        };
    };
    auto closedFolder = [](QPainter& p) { folder(p); };
    auto openFolder = [](QPainter& p) { folder(p, kFolder, true); };
    auto homeClosed = [](QPainter& p) {
        folder(p, kAmber);
        house(p, 16, 18, 1.1);
    };
    // The house is lower and a little smaller than on the closed folder, so that with its roof at
    // 15 it stays on the flap, which begins at 13.5.
    auto homeOpen = [](QPainter& p) {
        folder(p, kAmber, true);
        house(p, 16, 20, 1.0);
    };
    auto doc = [](QPainter& p) { page(p); };
    auto machine = [](QPainter& p) { monitor(p, false); };
    auto machineOn = [](QPainter& p) { monitor(p, true); };
    auto neighbor = [](QPainter& p) {
        monitor(p, false, QColor(120, 200, 150));
        globe(p, 24, 23, 5.5);
    };
    // No screen colour is passed here, since a monitor that is on ignores it.
    auto neighborOn = [](QPainter& p) {
        monitor(p, true);
        globe(p, 24, 23, 5.5);
    };
    auto hardDisk = [](QPainter& p) { driveBox(p, kMetal, kGreen); };
    // The open state adds a bright bar above the box and a dark line below it; the box itself
    // takes up 10.5 to 22.5.
    auto hardDiskOpen = [](QPainter& p) {
        driveBox(p, kMetal, kGreen);
        p.setPen(QPen(kOutline, 1));
        p.drawLine(QPointF(6, 25.5), QPointF(26, 25.5));
        p.setPen(QPen(kScreenOn, 2));
        p.drawLine(QPointF(6, 7.5), QPointF(26, 7.5));
    };
    auto removable = [](QPainter& p) {
        driveBox(p, QColor(150, 175, 150), kAmber);
        shape(p, rounded(8.5, 16.5, 11, 2, 0.5), kOutline, 0.6);
    };
    // The cartridge is drawn after the drive and covers its upper edge: it spans 5.5 to 14.5 while
    // the box begins at 10.5, so it stands five units out of the top.
    auto removableOpen = [removable](QPainter& p) {
        removable(p);
        shape(p, rounded(10.5, 5.5, 9, 9, 0.5), QColor(70, 90, 160));
    };
    auto nfs = [](QPainter& p) {
        folder(p, QColor(96, 170, 130));
        globe(p, 23.5, 22.5, 5.5);
    };
    auto nfsOpen = [](QPainter& p) {
        folder(p, QColor(96, 170, 130), true);
        globe(p, 23.5, 22.5, 5.5);
    };
    // Only the pointer to the text is kept, so the text must outlive the returned function; string
    // literals do. Longer text needs a smaller size to fit the 16 units left of the lamp, hence
    // 5.5 for three letters and 4.2 for four.
    auto letterDisk = [hardDisk](const char* text, double size) {
        return [hardDisk, text, size](QPainter& p) {
            hardDisk(p);
            letter(p, text, QRectF(5, 14, 16, 8), kOutline, size);
        };
    };
    auto app = [](QPainter& p) {
        shape(p, rounded(4.5, 4.5, 23, 23, 4), QColor(110, 120, 200));
        gear(p, 16, 16, 8, kWhite);
    };
    auto unixExe = [](QPainter& p) {
        shape(p, rounded(3.5, 5.5, 25, 21, 2), QColor(45, 50, 60));
        shape(p, rounded(3.5, 5.5, 25, 4, 2), kMetal, 0.8);
        QPen pen(QColor(120, 230, 140), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawLine(QPointF(7.5, 13.5), QPointF(11, 16.5));
        p.drawLine(QPointF(11, 16.5), QPointF(7.5, 19.5));
        p.drawLine(QPointF(13, 21), QPointF(19, 21));
    };
    // The page's own lines are turned off because they would run through the text; two lines are
    // drawn below it instead, where the box ending at 18 leaves room.
    auto script = [](QPainter& p) {
        page(p, kPage, false);
        letter(p, "#!", QRectF(9, 10, 14, 8), kGreen, 6.5);
        p.setPen(QPen(kPageLines, 1));
        for (double y : {20.5, 23.5}) p.drawLine(QPointF(10.5, y), QPointF(22.5, y));
    };
    auto unknown = [](QPainter& p) {
        page(p, QColor(236, 238, 242), false);
        question(p, 16.5, 17, 1.3, kOutline);
    };
    auto stack = [](QPainter& p) {
        // Each sheet is moved within its own save and restore. Without them the second shift would
        // start from the first and cancel part of it, and a link badge added later would be
        // displaced.
        p.save();
        p.translate(-3, -2);
        page(p, QColor(225, 230, 238), false);
        p.restore();
        p.save();
        p.translate(3, 2);
        page(p);
        p.restore();
    };
    auto badFolder = [](QPainter& p) {
        folder(p, kGrey);
        badge(p, kRed);
        p.setPen(QPen(kWhite, 2));
        p.drawLine(QPointF(19.5, 23.5), QPointF(27.5, 23.5));
    };
    auto hilite = [](QPainter& p) {
        // The fourth value is alpha: the fill at 110 of 255 lets what lies beneath show through,
        // while the border at 200 stays clearer.
        p.setPen(QPen(QColor(52, 116, 190, 200), 1));
        p.setBrush(QColor(120, 170, 235, 110));
        p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 5, 5);
    };

    std::vector<Picture> out = {
        {"folderimage", 0, 0, closedFolder},
        {"dir", 0, 0, closedFolder},
        {"openFolder", 0, 0, openFolder},
        {"homeFolder", 0, 0, homeClosed},
        {"openHomeFolder", 0, 0, homeOpen},
        {"openHome", 0, 0, homeOpen},
        {"Home_C", 0, 0, withBadge(homeClosed, [](QPainter& p) { letterBadge(p, "C", kBezel); })},
        {"depositFolder", 0, 0, withBadge(closedFolder, [](QPainter& p) { arrowDown(p, 16, 18, 1.0, kGreen); })},
        {"incomingFiles", 0, 0, withBadge(openFolder, [](QPainter& p) { arrowDown(p, 16, 12, 1.0, kAmber); })},
        {"linkfolder", 0, 0, withBadge(closedFolder, [](QPainter& p) { linkArrow(p); })},
        {"links", 0, 0, withBadge(stack, [](QPainter& p) { linkArrow(p); })},
        {"badFolder", 0, 0, badFolder},
        {"nfsMount", 0, 0, nfs},
        {"openNfsMount", 0, 0, nfsOpen},
        {"doc", 0, 0, doc},
        {"CFile", 0, 0, withBadge(doc, [](QPainter& p) { letterBadge(p, "C", QColor(60, 110, 200)); })},
        {"MFile", 0, 0, withBadge(doc, [](QPainter& p) { letterBadge(p, "M", QColor(150, 80, 190)); })},
        {"linkfile", 0, 0, withBadge(doc, [](QPainter& p) { linkArrow(p); })},
        {"unknownlink", 0, 0, withBadge(unknown, [](QPainter& p) { linkArrow(p); })},
        {"link_icon", 0, 0, [](QPainter& p) { linkArrow(p, 16, 16, 2.1); }},
        {"linkcursor", 0, 0, withBadge(cursorArrow, [](QPainter& p) { linkArrow(p, 23, 24, 1.0); })},
        {"scriptfile", 0, 0, script},
        {"defaultUnixIcon", 0, 0, unixExe},
        {"defaultUnknownIcon", 0, 0, unknown},
        {"unknownIcon", 0, 0, unknown},
        {"multiple", 0, 0, stack},
        {"defaultAppIcon", 0, 0, app},
        {"nextapp", 0, 0, app},
        {"mysteryApplication", 0, 0, withBadge(app, [](QPainter& p) {
             badge(p, kAmber);
             question(p, 23.5, 23.5, 0.6, kWhite);
         })},
        {"KWMenuImage", 0, 0, logo},
        {"machine", 0, 0, machine},
        {"openMachine", 0, 0, machineOn},
        {"Unix_C", 0, 0, withBadge(machine, [](QPainter& p) { letterBadge(p, "C", kBezel); })},
        {"neighbor", 0, 0, neighbor},
        {"openNeighbor", 0, 0, neighborOn},
        {"dimmedNeighbor", 0, 0, [neighbor](QPainter& p) {
             // Opacity applies to each shape as it is painted, not to the finished picture, so
             // overlapping parts show through one another.
             p.setOpacity(0.45);
             neighbor(p);
         }},
        {"net", 0, 0, [](QPainter& p) { globe(p, 16, 16, 12.5); }},
        {"floppy", 0, 0, [](QPainter& p) { floppyDisk(p, false); }},
        {"openFloppy", 0, 0, [](QPainter& p) { floppyDisk(p, true); }},
        {"CDROM", 0, 0, [](QPainter& p) { disc(p, false); }},
        {"winchester", 0, 0, hardDisk},
        {"openWinchester", 0, 0, hardDiskOpen},
        {"winchesterFAT", 0, 0, letterDisk("FAT", 5.5)},
        {"winchesterNTFS", 0, 0, letterDisk("NTFS", 4.2)},
        {"scsi", 0, 0, removable},
        {"openScsi", 0, 0, removableOpen},
        {"splitButton", 0, 0, [](QPainter& p) {
             shape(p, rounded(4.5, 6.5, 23, 19, 2), kPage);
             p.setPen(outline());
             p.drawLine(QPointF(4.5, 13.5), QPointF(27.5, 13.5));
         }},
        {"hilite", 0, 0, hilite},
        {"loadDir1", 0, 0, [](QPainter& p) { loading(p, 0); }},
        {"loadDir2", 0, 0, [](QPainter& p) { loading(p, 1); }},
        {"loadDir3", 0, 0, [](QPainter& p) { loading(p, 2); }},
        {"loadDir4", 0, 0, [](QPainter& p) { loading(p, 3); }},

        // Decorations and cursors at their own sizes (the grid is their size).
        {"check", 14, 14, [](QPainter& p) { check(p, kGreen, 2.2); }},
        {"X", 14, 14, [](QPainter& p) { cross(p, kRed, 2.2, 3.5, 10.5); }},
        {"X_small", 10, 10, [](QPainter& p) { cross(p, kRed, 1.6, 2.5, 7.5); }},
        {"Dash", 14, 14, [](QPainter& p) { dash(p, 2.2, 3.5, 10.5, 7); }},
        {"Dash_small", 10, 10, [](QPainter& p) { dash(p, 1.6, 2.5, 7.5, 5); }},
        {"arrow", 9, 9, [](QPainter& p) {
             // The triangle is symmetric about y = 4.5, the middle of its 9-pixel grid.
             QPainterPath a;
             a.moveTo(2, 1);
             a.lineTo(7, 4.5);
             a.lineTo(2, 8);
             a.closeSubpath();
             shape(p, a, kMetal, 0.8);
         }},
        {"miniicon", 16, 16, [](QPainter& p) {
             // Halving the scale fits the logo's 32-unit grid into 16 pixels.
             p.scale(0.5, 0.5);
             logo(p);
         }},
        {"miniCompress", 16, 16, [](QPainter& p) {
             shape(p, rounded(2.5, 4.5, 11, 9, 1), kAmber);
             shape(p, rounded(6.5, 2.5, 3, 6, 0.5), kMetal, 0.8);
         }},
        {"plock", 16, 16, [](QPainter& p) {
             // The arc is the upper half of an ellipse 9 high starting at 1.5, so it ends at y =
             // 6. The two straight lines carry on from there to 7.5, where the body begins.
             p.setPen(QPen(kOutline, 1.6));
             p.setBrush(Qt::NoBrush);
             p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);
             p.drawLine(QPointF(4.5, 6), QPointF(4.5, 7.5));
             p.drawLine(QPointF(11.5, 6), QPointF(11.5, 7.5));
             shape(p, rounded(3.5, 7.5, 9, 7, 1), kAmber);
         }},
        {"ro", 16, 16, [](QPainter& p) {
             shape(p, rounded(1.5, 3.5, 13, 9, 2), kWhite);
             letter(p, "ro", QRectF(1.5, 3.5, 13, 9), kRed, 5.5);
         }},
        {"computeSize", 24, 24, [](QPainter& p) {
             shape(p, rounded(3.5, 2.5, 17, 19, 2), kMetal);
             shape(p, rounded(5.5, 4.5, 13, 5, 0.5), kScreenOn, 0.8);
             letter(p, "\u03a3", QRectF(5, 10, 14, 11), kOutline, 8);
         }},
        {"computeSizeD", 24, 24, [](QPainter& p) {
             // The disabled look comes from the low opacity together with a grey display in place
             // of the lit one.
             p.setOpacity(0.4);
             shape(p, rounded(3.5, 2.5, 17, 19, 2), kMetal);
             shape(p, rounded(5.5, 4.5, 13, 5, 0.5), kPageFold, 0.8);
             letter(p, "\u03a3", QRectF(5, 10, 14, 11), kOutline, 8);
         }},
        {"copyCursor", 24, 24, [](QPainter& p) {
             cursorArrow(p);
             badge(p, kGreen, 18.5, 18.5, 4.8);
             // The plus has arms of 2.7 units about the badge's centre at 18.5, which keeps them
             // inside its radius of 4.8.
             p.setPen(QPen(kWhite, 1.6));
             p.drawLine(QPointF(18.5, 15.8), QPointF(18.5, 21.2));
             p.drawLine(QPointF(15.8, 18.5), QPointF(21.2, 18.5));
         }},
        {"movingCursor1", 24, 24, [](QPainter& p) {
             cursorArrow(p);
             p.save();
             // Moving before scaling keeps the offset in cursor units. The page's 7.5 to 25.5 then
             // lands on 14 to 21.2 across, and its 3.5 to 28.5 on 12.4 to 22.4 down, within the
             // 24-pixel square.
             p.translate(11, 11);
             p.scale(0.4, 0.4);
             page(p);
             p.restore();
         }},
        {"movingCursor2", 24, 24, [](QPainter& p) {
             cursorArrow(p);
             p.save();
             // One unit further right and down than the first picture, with a darker sheet, so
             // alternating the two shows movement.
             p.translate(12, 12);
             p.scale(0.4, 0.4);
             page(p, kPageFold);
             p.restore();
         }},
        {"clockbits", 64, 71, [](QPainter& p) {
             shape(p, rounded(2.5, 2.5, 59, 66, 4), kPage);
             p.setPen(Qt::NoPen);
             p.setBrush(kRed);
             // The band starts at 3 because the frame's outline, centred on 2.5, covers 2 to 3;
             // the frame stays whole around it.
             p.drawRect(QRectF(3, 3, 58, 14));
         }},
        {"farseer", 48, 48, [](QPainter& p) {
             // Enlarges the monitor's 32-unit grid to 48 pixels; the arcs below use the same
             // scaled units.
             p.scale(1.5, 1.5);
             monitor(p, true);
             p.setPen(QPen(kGreen, 1.6));
             p.setBrush(Qt::NoBrush);
             // Quarter circles about (25, 5), from three o'clock up to twelve, open towards the
             // upper right.
             for (double r : {3.0, 6.0}) p.drawArc(QRectF(25 - r, 5 - r, 2 * r, 2 * r), 0, 90 * 16);
         }},
    };
    return out;
}

// Renders one drawing into its own PNG and reports failure on stderr as well as in the result. The
// scale must match the size: a 32-unit drawing at 128 pixels needs 4, one on its own grid needs 1.
bool save(const QString& dir, const QString& name, int width, int height, double scale, const Draw& draw) {
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before anything translucent or
    // antialiased is painted on it.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(scale, scale);
    draw(p);
    // Painting is ended before the image is written, so nothing is still pending when the file is
    // made.
    p.end();
    QString path = dir + "/" + name + ".png";
    if (!img.save(path)) {
        std::fprintf(stderr, "make-icons: cannot write %s\n", path.toLocal8Bit().constData());
        return false;
    }
    return true;
}

// Every picture at 32 and 64 pixels, on light and dark grey, four to a row per picture.
bool sheet(const QString& path) {
    const std::vector<Picture> all = pictures();
    // The row count rounds up, so five pictures take (5 + 3) / 4 = 2 rows. A cell of 72 leaves
    // room for the largest picture, 64 by 71.
    const int cell = 72, perRow = 4, rows = (static_cast<int>(all.size()) + perRow - 1) / perRow;
    QImage img(perRow * 4 * cell, rows * cell, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor backgrounds[] = {QColor(236, 236, 236), QColor(48, 50, 56)};
    for (size_t i = 0; i < all.size(); ++i) {
        // Each picture takes four cells side by side, so number 5 starts at x = 1 * 4 * 72 = 288
        // and y = 72.
        int x0 = static_cast<int>(i % perRow) * 4 * cell, y0 = static_cast<int>(i / perRow) * cell;
        int slot = 0;
        for (const QColor& bg : backgrounds)
            for (int size : {32, 64}) {
                // The slot runs on across both loops: light at 32 and 64, then dark at 32 and 64.
                QRect r(x0 + slot++ * cell, y0, cell, cell);
                p.fillRect(r, bg);
                // A picture with its own size ignores the loop's size and appears twice alike on
                // each background.
                int w = all[i].width ? all[i].width : size, h = all[i].width ? all[i].height : size;
                double scale = all[i].width ? 1.0 : size / 32.0;
                // Shift, scale and any opacity the drawing sets must be undone here, since all
                // cells share one painter.
                p.save();
                p.translate(r.x() + (cell - w) / 2, r.y() + (cell - h) / 2);
                p.scale(scale, scale);
                all[i].draw(p);
                p.restore();
            }
    }
    p.end();
    return img.save(path);
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before QGuiApplication, which picks its platform when constructed; with
    // offscreen the tool runs without a display. The application object is still needed for
    // drawing text.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // A lone --sheet without a file does not match here; it falls through to the usage message
    // below because it starts with a dash.
    if (argc > 2 && QString::fromLocal8Bit(argv[1]) == "--sheet") return sheet(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("resources/icons");
    // An option it does not know is no directory to fill with pictures.
    if (argc > 2 || dir.startsWith('-')) {
        std::fprintf(stderr, "usage: make-icons [DIR] | make-icons --sheet FILE\n");
        return 2;
    }
    // mkpath also succeeds when the directory already exists, so the tool can be run again over
    // earlier output.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "make-icons: cannot make %s\n", dir.toLocal8Bit().constData());
        return 1;
    }
    constexpr int kSmall = 32, kLarge = 128;
    // Combined with &=, which still calls save after a failure: one unwritable file does not stop
    // the others, but the exit code reports it.
    bool ok = true;
    for (const Picture& pic : pictures()) {
        QString name = QString::fromLatin1(pic.name);
        if (pic.width) {
            ok &= save(dir, name, pic.width, pic.height, 1.0, pic.draw);
            continue;
        }
        // The small version carries the 32 in its name and the large one has the plain name; for a
        // picture with its own size the plain name is the single file.
        ok &= save(dir, name + "32", kSmall, kSmall, 1.0, pic.draw);
        ok &= save(dir, name, kLarge, kLarge, kLarge / 32.0, pic.draw);
    }
    // The program's own icon, for the desktop entry.
    ok &= save(dir, "kelpwire32", kSmall, kSmall, 1.0, logo);
    ok &= save(dir, "kelpwire", kLarge, kLarge, kLarge / 32.0, logo);
    // 0 means every file was written and 1 that something could not be made; wrong usage has
    // already returned 2.
    return ok ? 0 : 1;
}
