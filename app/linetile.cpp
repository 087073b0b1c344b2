// SPDX-License-Identifier: Apache-2.0
#include "linetile.h"

#include "soundplayer.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace {

// The state's letters at their largest; a narrow tile makes them smaller, never below the
// window's own size.
const qreal StateScale = 1.8;

// Scales the point size when the font has one, else its pixel size. Bold is set either way, and
// the caller's font is untouched because it is taken by value.
QFont scaled(QFont font, qreal factor, bool bold)
{
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * factor);
    else
        font.setPixelSize(qRound(font.pixelSize() * factor));
    font.setBold(bold);
    return font;
}

// Milliseconds are truncated to whole seconds, and hours appear only from an hour up. 3725000 ms
// gives s = 3725 and "1:02:05"; 59999 ms gives "0:59", with minutes unpadded.
QString clock(qint64 ms)
{
    const qint64 s = ms / 1000;
    return s >= 3600 ? QStringLiteral("%1:%2:%3")
                           .arg(s / 3600)
                           .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
                           .arg(s % 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

// Every child is parented to the tile. m_wait starts at Board, so a new tile reads "Waiting for a
// board" once retranslate has run.
LineTile::LineTile(const QString &port, const QString &adapter, SoundPlayer *sounds,
                   QWidget *parent)
    : QFrame(parent)
    , m_port(port)
    , m_sounds(sounds)
    , m_name(new QLabel(this))
    , m_adapter(new QLabel(this))
    , m_state(new QLabel(this))
    , m_step(new QLabel(this))
    , m_timing(new QLabel(this))
    , m_reason(new QLabel(this))
    , m_mcu(new QProgressBar(this))
    , m_slot(new QProgressBar(this))
    , m_stop(new QPushButton(this))
{
    setObjectName(QStringLiteral("lineTile"));
    setFrameShape(QFrame::StyledPanel);
    setAutoFillBackground(true);
    m_state->setObjectName(QStringLiteral("state"));
    m_reason->setObjectName(QStringLiteral("reason"));
    m_step->setObjectName(QStringLiteral("step"));
    m_stop->setObjectName(QStringLiteral("stop"));
    m_mcu->setObjectName(QStringLiteral("mcu"));
    m_slot->setObjectName(QStringLiteral("slot"));

    // The port's own name is what the operator reads on the rig; the full path is a hover away.
    m_name->setText(port.section(QLatin1Char('/'), -1));
    m_name->setToolTip(port);
    m_name->setFont(scaled(font(), 1.3, true));
    m_adapter->setToolTip(adapter);
    m_state->setFont(scaled(font(), StateScale, true));
    // An Ignored width lets the label shrink below its text; fitState then shrinks the letters to
    // the room given.
    m_state->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_reason->setWordWrap(true);
    QFont reasonFont = font();
    reasonFont.setBold(true);
    m_reason->setFont(reasonFont);
    for (QProgressBar *bar : { m_mcu, m_slot }) {
        bar->setRange(0, 100);
        bar->setTextVisible(true);
        // Each bar is held to one line of text plus 6 px, so the two bars don't eat the reason's
        // height.
        bar->setMaximumHeight(fontMetrics().height() + 6);
        bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    m_stop->setAutoDefault(false);
    // The tile stops nothing itself: it only names its port to whoever listens.
    connect(m_stop, &QPushButton::clicked, this, [this] { emit stopRequested(m_port); });

    // Compact enough for sixteen tiles on a 1366×768 screen: the head carries the port, its
    // adapter, the time and Stop; the reason takes what height is left.
    m_stop->setFlat(true);
    m_reason->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_reason->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_adapter->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_timing->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    m_step->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *head = new QHBoxLayout;
    head->setSpacing(6);
    head->addWidget(m_name);
    head->addWidget(m_adapter, 1);
    head->addWidget(m_timing);
    head->addWidget(m_stop);
    auto *bars = new QHBoxLayout;
    bars->addWidget(m_mcu);
    bars->addWidget(m_slot);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(8, 4, 8, 4);
    box->setSpacing(2);
    box->addLayout(head);
    box->addWidget(m_state);
    box->addWidget(m_step);
    box->addLayout(bars);
    box->addWidget(m_reason, 1);

    // Both bars start reset and disabled until a board reports progress.
    setProgress(0, -1);
    setProgress(1, -1);
    retranslate();
}

QString LineTile::stateText() const
{
    return m_state->text();
}

QString LineTile::reasonText() const
{
    return m_reason->text();
}

QString LineTile::stepText() const
{
    return m_step->text();
}

int LineTile::mcuPercent() const
{
    return m_mcu->value();
}

int LineTile::slotPercent() const
{
    return m_slot->value();
}

// The MCU bar is enabled at 0 while the slot bar is cleared. The slot number goes back to 1 until
// a progress names another image.
void LineTile::boardStarted()
{
    m_end = End::None;
    m_wait = Wait::Nothing;
    m_midRun = true;
    m_sounded = false;
    m_reason->clear();
    m_step->clear();
    m_timing->clear();
    m_slotImage = 1;
    setProgress(0, 0);
    setProgress(1, -1);
    retranslate();
}

void LineTile::setWait(Wait wait)
{
    // Only Board and Removal end a run; Reset leaves m_midRun as it was.
    if (wait == Wait::Board || wait == Wait::Removal)
        m_midRun = false;
    m_wait = wait;
    retranslate();
}

void LineTile::setStep(const QString &step)
{
    m_step->setText(step);
    m_step->setToolTip(step);
}

void LineTile::setProgress(int image, int percent)
{
    // Image 0 selects the MCU bar and any other value the slot bar. Only a positive image changes
    // the slot number on the label.
    QProgressBar *bar = image == 0 ? m_mcu : m_slot;
    if (image > 0)
        m_slotImage = image;
    if (percent < 0) {
        bar->reset();
        bar->setEnabled(false);
    } else {
        bar->setEnabled(true);
        // Out-of-range values are clamped, for example 130 shows as 100.
        bar->setValue(qBound(0, percent, 100));
    }
    // Both formats are set on every call, so the slot label follows the latest image and the
    // current language.
    m_mcu->setFormat(tr("MCU %p%"));
    m_slot->setFormat(tr("Slot %1 %p%").arg(m_slotImage));
}

void LineTile::setTiming(qint64 ms, double bytesPerSecond)
{
    const QString time = clock(ms);
    // The rate is shown in kB with one decimal in the locale's notation: 25600 B/s reads "25.6
    // kB/s". A rate of 0 or less shows the time alone.
    m_timing->setText(
        bytesPerSecond <= 0
            ? time
            : tr("%1  ·  %2 kB/s").arg(time, QLocale().toString(bytesPerSecond / 1000.0, 'f', 1)));
    // The time took or gave back room in the head: the adapter is shortened anew.
    if (layout())
        layout()->activate();
    fitAdapter();
}

void LineTile::fitAdapter()
{
    // The tooltip holds the full adapter text, which is elided afresh to the label's current
    // width.
    const QString adapter = m_adapter->toolTip();
    m_adapter->setText(
        m_adapter->fontMetrics().elidedText(adapter, Qt::ElideRight, qMax(0, m_adapter->width())));
}

void LineTile::setEnd(End end, const QString &reason)
{
    m_end = end;
    m_midRun = false;
    // A pass clears the reason; a failure or stop keeps it until boardStarted clears it.
    m_reason->setText(end == End::Ok ? QString() : reason);
    m_reason->setToolTip(m_reason->text());
    // m_sounded is reset only in boardStarted, so a second Failed for the same board stays silent.
    // m_sounds may be null.
    if (end == End::Failed && !m_sounded && m_sounds) {
        m_sounded = true;
        m_sounds->play(QStringLiteral("sounds/error.wav"));
    }
    retranslate();
}

void LineTile::setPortEnded()
{
    m_portEnded = true;
    m_midRun = false;
    m_wait = Wait::Nothing;
    // A port that ends with no result reads Stopped; an earlier Passed or Failed stays.
    if (m_end == End::None)
        m_end = End::Stopped;
    // Nothing in the tile enables Stop again.
    m_stop->setEnabled(false);
    retranslate();
}

void LineTile::resizeEvent(QResizeEvent *event)
{
    QFrame::resizeEvent(event);
    fitState();
}

void LineTile::fitState()
{
    // The adapter takes the room the head leaves, shortened with an ellipsis.
    const QString adapter = m_adapter->toolTip();
    m_adapter->setText(
        m_adapter->fontMetrics().elidedText(adapter, Qt::ElideRight, qMax(0, m_adapter->width())));
    // Before the label is laid out its width is 0, so the tile width minus the 8 px margins on
    // each side is used.
    const int room
        = m_state->contentsRect().width() > 0 ? m_state->contentsRect().width() : width() - 16;
    qreal scale = StateScale;
    QFont f = scaled(font(), scale, true);
    // The scale steps down by 0.1 from StateScale until the text fits or the scale is no longer
    // above 1.0; text that is still too wide at that size stays as it is.
    while (scale > 1.0 && QFontMetrics(f).horizontalAdvance(m_state->text()) > room) {
        scale -= 0.1;
        f = scaled(font(), scale, true);
    }
    // The line keeps the height of the largest letters, so rows do not jump.
    m_state->setMinimumHeight(QFontMetrics(scaled(font(), StateScale, true)).height());
    m_state->setFont(f);
}

void LineTile::changeEvent(QEvent *event)
{
    // Labels are rebuilt in the new language; the tile's state is untouched.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QFrame::changeEvent(event);
}

void LineTile::retranslate()
{
    m_stop->setText(tr("Stop"));
    m_stop->setToolTip(tr("Stop this port after its board's record"));
    QString waitText;
    switch (m_wait) {
    case Wait::Board:
        waitText = tr("Waiting for a board");
        break;
    case Wait::Reset:
        waitText = tr("Reset the MCU");
        break;
    case Wait::Removal:
        waitText = tr("Remove the board");
        break;
    case Wait::Nothing:
        break;
    }
    QString state;
    switch (m_end) {
    case End::Ok:
        state = tr("Passed");
        break;
    case End::Failed:
        state = tr("Failed");
        break;
    case End::Stopped:
        state = tr("Stopped");
        break;
    case End::None:
        // Between boards the end stays up and the wait reads below it.
        state = !waitText.isEmpty() ? waitText : m_midRun ? tr("Flashing") : QString();
        waitText.clear();
        break;
    }
    m_state->setText(state);
    fitState();
    // With no wait, the step line keeps whatever the last setStep wrote.
    if (!waitText.isEmpty())
        setStep(waitText);
    applyLook();
}

void LineTile::applyLook()
{
    // Strong colours for the end, so that a failed board stands out across the room.
    QColor back, text;
    switch (m_end) {
    case End::Ok:
        back = QColor(0x2e, 0x7d, 0x32);
        text = Qt::white;
        break;
    case End::Failed:
        back = QColor(0xc6, 0x28, 0x28);
        text = Qt::white;
        break;
    case End::Stopped:
        back = QColor(0x75, 0x75, 0x75);
        text = Qt::white;
        break;
    case End::None:
        // Only a Reset wait is highlighted while no end is shown; otherwise the theme's base and
        // text colours apply.
        back = m_wait == Wait::Reset ? QColor(0xff, 0xe0, 0x82) : palette().color(QPalette::Base);
        text = m_wait == Wait::Reset ? Qt::black : palette().color(QPalette::Text);
        break;
    }
    QPalette p = palette();
    p.setColor(QPalette::Window, back);
    p.setColor(QPalette::WindowText, text);
    // The Window colour fills the whole tile because the constructor turned on auto-fill of the
    // background.
    setPalette(p);
}
