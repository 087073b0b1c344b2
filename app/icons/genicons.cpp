// SPDX-License-Identifier: Apache-2.0
// Draws the flash tool's artwork: menu and step icons, the maker's logo and the board
// pictures of the instruction pages. Run by generate.sh; the output is kept in the repository.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QtMath>

#include <cstdio>

namespace {

QString outDir;

const QColor Brand(0x1f, 0x5f, 0xa8);
const QColor BrandLight(0x5a, 0x9b, 0xe0);
const QColor Ink(0x30, 0x30, 0x30);

QImage canvas(int w, int h)
{
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    return img;
}

bool save(const QImage &img, const QString &name, const char *format = nullptr, int quality = -1)
{
    QImageWriter w(outDir + "/" + name, format);
    if (quality >= 0)
        w.setQuality(quality);
    if (!w.write(img)) {
        std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(name),
                     qPrintable(w.errorString()));
        return false;
    }
    return true;
}

void begin(QPainter &p, QImage &img)
{
    p.begin(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
}

// A 9-pin serial plug with a short cable.
QImage iconConnect()
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    QPolygonF shell;
    shell << QPointF(3, 6) << QPointF(21, 6) << QPointF(18, 15) << QPointF(6, 15);
    p.setPen(QPen(Ink, 1.2));
    p.setBrush(QColor(0xb8, 0xc4, 0xd0));
    p.drawPolygon(shell);
    p.setPen(Qt::NoPen);
    p.setBrush(Ink);
    for (int i = 0; i < 5; ++i)
        p.drawEllipse(QPointF(6.5 + i * 2.75, 9), 0.9, 0.9);
    for (int i = 0; i < 4; ++i)
        p.drawEllipse(QPointF(7.9 + i * 2.75, 12), 0.9, 0.9);
    p.setPen(QPen(Brand, 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(12, 15.5), QPointF(12, 22));
    return img;
}

// A chip with legs.
QImage iconHardware()
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    p.setPen(QPen(QColor(0x90, 0x90, 0x90), 1.4));
    for (int i = 0; i < 4; ++i) {
        const qreal c = 7.5 + i * 3;
        p.drawLine(QPointF(c, 2), QPointF(c, 5));
        p.drawLine(QPointF(c, 19), QPointF(c, 22));
        p.drawLine(QPointF(2, c), QPointF(5, c));
        p.drawLine(QPointF(19, c), QPointF(22, c));
    }
    p.setPen(QPen(Ink, 1));
    p.setBrush(QColor(0x40, 0x40, 0x48));
    p.drawRoundedRect(QRectF(5, 5, 14, 14), 1.5, 1.5);
    p.setPen(Qt::NoPen);
    p.setBrush(BrandLight);
    p.drawEllipse(QPointF(8.5, 8.5), 1.3, 1.3);
    return img;
}

QImage iconFolder(bool withArrow)
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    p.setPen(QPen(QColor(0x9a, 0x70, 0x10), 1));
    p.setBrush(QColor(0xf0, 0xc0, 0x40));
    QPainterPath back;
    back.moveTo(2, 6);
    back.lineTo(9, 6);
    back.lineTo(11, 8);
    back.lineTo(22, 8);
    back.lineTo(22, 20);
    back.lineTo(2, 20);
    back.closeSubpath();
    p.drawPath(back);
    p.setBrush(QColor(0xfa, 0xd8, 0x6a));
    QPolygonF front;
    front << QPointF(2, 20) << QPointF(5, 11) << QPointF(23, 11) << QPointF(22, 20);
    p.drawPolygon(front);
    if (withArrow) {
        p.setPen(QPen(Brand, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(QPointF(13, 1.5), QPointF(13, 10));
        p.drawLine(QPointF(9.5, 6.5), QPointF(13, 10));
        p.drawLine(QPointF(16.5, 6.5), QPointF(13, 10));
    }
    return img;
}

// A lightning bolt.
QImage iconFlash()
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    QPolygonF bolt;
    bolt << QPointF(14, 1) << QPointF(5, 13) << QPointF(11, 13) << QPointF(9, 23) << QPointF(19, 10)
         << QPointF(13, 10) << QPointF(16, 1);
    QLinearGradient g(0, 0, 0, 24);
    g.setColorAt(0, QColor(0xff, 0xe0, 0x40));
    g.setColorAt(1, QColor(0xf0, 0x90, 0x10));
    p.setPen(QPen(QColor(0x80, 0x50, 0x00), 1, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(g);
    p.drawPolygon(bolt);
    return img;
}

// A sheet of paper with a star.
QImage iconNew()
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    QPolygonF sheet;
    sheet << QPointF(4, 2) << QPointF(15, 2) << QPointF(20, 7) << QPointF(20, 22) << QPointF(4, 22);
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    p.setBrush(Qt::white);
    p.drawPolygon(sheet);
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    for (int y = 10; y <= 18; y += 3)
        p.drawLine(QPointF(7, y), QPointF(17, y));
    QPolygonF star;
    for (int i = 0; i < 10; ++i) {
        const qreal r = (i % 2) ? 2.2 : 5.5;
        const qreal a = -M_PI / 2 + i * M_PI / 5;
        star << QPointF(18 + r * qCos(a), 6 + r * qSin(a));
    }
    p.setPen(QPen(QColor(0xa0, 0x70, 0x00), 0.8));
    p.setBrush(QColor(0xff, 0xd0, 0x20));
    p.drawPolygon(star);
    return img;
}

// A red cross in a circle.
QImage iconClose()
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    p.setPen(QPen(QColor(0x90, 0x10, 0x10), 1));
    p.setBrush(QColor(0xd8, 0x30, 0x30));
    p.drawEllipse(QRectF(2, 2, 20, 20));
    p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(8, 8), QPointF(16, 16));
    p.drawLine(QPointF(16, 8), QPointF(8, 16));
    return img;
}

// A pencil over a sheet: the log console.
QImage iconEdit()
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    p.setPen(QPen(QColor(0x70, 0x70, 0x70), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3, 3, 14, 18));
    for (int y = 7; y <= 17; y += 3)
        p.drawLine(QPointF(5, y), QPointF(15, y));
    p.translate(16, 14);
    p.rotate(45);
    p.setPen(QPen(QColor(0x60, 0x40, 0x00), 0.8));
    p.setBrush(QColor(0xf0, 0xb0, 0x30));
    p.drawRect(QRectF(-2, -9, 4, 13));
    p.setBrush(QColor(0xf0, 0xd8, 0xb0));
    QPolygonF tip;
    tip << QPointF(-2, 4) << QPointF(2, 4) << QPointF(0, 8);
    p.drawPolygon(tip);
    return img;
}

QImage iconMove(bool right)
{
    QImage img = canvas(24, 24);
    QPainter p;
    begin(p, img);
    QPolygonF arrow;
    arrow << QPointF(3, 9) << QPointF(12, 9) << QPointF(12, 4) << QPointF(21, 12) << QPointF(12, 20)
          << QPointF(12, 15) << QPointF(3, 15);
    if (!right) {
        for (QPointF &pt : arrow)
            pt.setX(24 - pt.x());
    }
    p.setPen(QPen(Brand.darker(130), 1, Qt::SolidLine, Qt::SquareCap, Qt::RoundJoin));
    p.setBrush(BrandLight);
    p.drawPolygon(arrow);
    return img;
}

// The maker's mark: a blue square with a stylised vane.
void drawMark(QPainter &p, const QRectF &r)
{
    QLinearGradient g(r.topLeft(), r.bottomRight());
    g.setColorAt(0, BrandLight);
    g.setColorAt(1, Brand);
    p.setPen(Qt::NoPen);
    p.setBrush(g);
    p.drawRoundedRect(r, r.width() * 0.18, r.width() * 0.18);
    const qreal s = r.width() / 24.0;
    p.save();
    p.translate(r.topLeft());
    p.scale(s, s);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    QPolygonF vane;
    vane << QPointF(5, 17) << QPointF(12, 4) << QPointF(19, 17) << QPointF(12, 13);
    p.drawPolygon(vane);
    p.restore();
}

QImage logoIcon(int size)
{
    QImage img = canvas(size, size);
    QPainter p;
    begin(p, img);
    drawMark(p, QRectF(0.5, 0.5, size - 1, size - 1));
    return img;
}

QImage logo()
{
    QImage img = canvas(220, 56);
    QPainter p;
    begin(p, img);
    drawMark(p, QRectF(4, 4, 48, 48));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(30);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Brand);
    p.drawText(QRectF(60, 0, 160, 56), Qt::AlignVCenter | Qt::AlignLeft,
               QStringLiteral("quorvane"));
    return img;
}

// Board pictures: a circuit board seen from above, the program jumper and the cables.
// step 1: put the jumper on; step 2: connect power and serial; step 3: jumper off again.
QImage boardPicture(const QString &board, int step, bool jumperOnly)
{
    const int w = 360, h = 220;
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(0xf4, 0xf4, 0xf0));
    QPainter p;
    begin(p, img);

    const QRectF pcb(40, 30, 280, 160);
    p.setPen(QPen(QColor(0x10, 0x40, 0x20), 2));
    p.setBrush(QColor(0x2a, 0x7a, 0x3e));
    p.drawRoundedRect(pcb, 8, 8);
    p.setPen(QPen(QColor(0x6f, 0xb0, 0x70), 1.2));
    for (int i = 0; i < 6; ++i)
        p.drawLine(QPointF(70 + i * 12, 60), QPointF(70 + i * 12, 170));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x22, 0x22, 0x26));
    p.drawRect(QRectF(150, 80, 60, 60)); // MCU
    p.setBrush(QColor(0xc8, 0xc8, 0xc8));
    p.drawRect(QRectF(286, 60, 34, 40)); // serial connector
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRect(QRectF(286, 130, 34, 30)); // power socket

    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(14);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(60, 36, 220, 20), Qt::AlignLeft, board);

    // Jumper pins: two pairs; the program jumper bridges the marked pair.
    const QPointF pins(240, 150);
    p.setBrush(QColor(0xe0, 0xc0, 0x40));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(pins + QPointF(i * 10, 0), 3, 3);
    const bool jumperOn = step != 3 || jumperOnly;
    p.setPen(QPen(QColor(0xff, 0xe0, 0x30), 2, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(pins.x() - 6, pins.y() - 7, 22, 14), 3, 3);
    if (jumperOn && step != 3) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x10, 0x10, 0x10));
        p.drawRect(QRectF(pins.x() - 4, pins.y() - 5, 18, 10));
    }

    auto arrow = [&p](QPointF from, QPointF to, const QColor &c) {
        p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawLine(from, to);
        const QLineF l(to, from);
        QLineF a = l;
        a.setLength(14);
        a.setAngle(l.angle() + 30);
        p.drawLine(a);
        a.setAngle(l.angle() - 30);
        p.drawLine(a);
    };

    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(12);
    small.setBold(true);
    p.setFont(small);
    switch (step) {
    case 1:
        arrow(QPointF(250, 206), QPointF(250, 164), QColor(0xd0, 0x30, 0x30));
        p.setPen(QColor(0xd0, 0x30, 0x30));
        p.drawText(QRectF(100, 196, 140, 20), Qt::AlignRight, QStringLiteral("JUMPER ON"));
        break;
    case 2:
        arrow(QPointF(352, 80), QPointF(326, 80), Brand);
        arrow(QPointF(352, 145), QPointF(326, 145), QColor(0xd0, 0x30, 0x30));
        p.setPen(Brand);
        p.drawText(QRectF(200, 4, 150, 20), Qt::AlignRight, QStringLiteral("SERIAL"));
        p.setPen(QColor(0xd0, 0x30, 0x30));
        p.drawText(QRectF(200, 196, 150, 20), Qt::AlignRight, QStringLiteral("POWER"));
        break;
    case 3:
        arrow(QPointF(250, 156), QPointF(250, 206), QColor(0xd0, 0x30, 0x30));
        p.setPen(QColor(0xd0, 0x30, 0x30));
        p.drawText(QRectF(100, 196, 140, 20), Qt::AlignRight, QStringLiteral("JUMPER OFF"));
        break;
    default:
        break;
    }
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(outDir);

    bool ok = true;
    ok &= save(iconConnect(), "connect.png");
    ok &= save(iconHardware(), "hardware.png");
    ok &= save(iconFolder(false), "folder.png");
    ok &= save(iconFlash(), "flash.png");
    ok &= save(iconNew(), "new.png");
    ok &= save(iconFolder(true), "import.png");
    ok &= save(iconClose(), "close.png");
    ok &= save(iconEdit(), "edit.png");
    ok &= save(iconMove(false), "moveleft.png");
    ok &= save(iconMove(true), "moveright.png");
    ok &= save(logo(), "quorvane.png");
    ok &= save(logoIcon(32), "quorvane.ico", "ico");
    // The desktop icon in every size the icon theme asks for, drawn at that size.
    for (int size : { 16, 32, 48, 64, 128, 256 })
        ok &= save(logoIcon(size), QStringLiteral("quorflash-%1.png").arg(size));

    struct Pic
    {
        const char *file;
        const char *board;
        int step;
    };
    const Pic pics[] = {
        { "1-wren.jpg", "Wren", 1 },     { "2-wren.jpg", "Wren", 2 },
        { "3-wren.jpg", "Wren", 3 },     { "1-finch.jpg", "Finch", 1 },
        { "2-finch.jpg", "Finch", 2 },   { "3-finch.jpg", "Finch", 3 },
        { "1-osprey.jpg", "Osprey", 1 }, { "2-osprey.jpg", "Osprey", 2 },
        { "3-osprey.jpg", "Osprey", 3 }, { "1-auk.jpg", "Auk", 1 },
        { "2-auk.jpg", "Auk", 2 },       { "3-auk.jpg", "Auk", 3 },
        { "1-heron.jpg", "Heron", 1 },   { "3-heron.jpg", "Heron", 3 },
        { "1-plover.jpg", "Plover", 2 },
    };
    for (const Pic &pic : pics)
        ok &= save(boardPicture(QString::fromLatin1(pic.board), pic.step, false), pic.file, "jpg",
                   85);
    return ok ? 0 : 1;
}
