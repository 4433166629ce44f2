// SPDX-License-Identifier: MIT
#include "unit1.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QShortcut>
#include <QSpinBox>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "common/count_text.h"
#include "common/visible_text.h"
#include "error_reporter.h"
#include "export_dialog.h"
#include "feed/live_feed.h"
#include "file_names.h"
#include "interval_timer.h"
#include "live_source.h"
#include "memo_box.h"
#include "open_dialog.h"
#include "playback/controls.h"
#include "playback/echo.h"
#include "robot/robot.h"
#include "robot/view.h"
#include "robot/viewer.h"
#include "save_drawing.h"
#include "surface_view.h"
#include "window_modal.h"
#include "window_ports.h"

namespace vendrik {

bool stopRequested = false;
TForm1* Form1 = nullptr;

namespace {

// Timer1's interval until "fast" or "slow" changes it.
constexpr std::uint32_t kInitialPlaybackIntervalMs = 40;

QPushButton* makeButton(QWidget* parent, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setGeometry(geometry);
    // Enter on a focused button clicks that button, as on a dialog.
    button->setAutoDefault(true);
    return button;
}

QLineEdit* makeEdit(QWidget* parent, const char* text, QRect geometry)
{
    auto* edit = new QLineEdit(QString::fromUtf8(text), parent);
    edit->setGeometry(geometry);
    return edit;
}

// Keeps the keys a text box edits with (arrows, Home, End, pages, letters) from the window's
// shortcuts without Ctrl; Esc still reaches its shortcut.
class EditingKeys final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            const Qt::KeyboardModifiers commands =
                Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
            if (!(key->modifiers() & commands) && key->key() != Qt::Key_Escape)
                event->accept();
        }
        return QObject::eventFilter(watched, event);
    }
};

// "Permission denied" reads "permission denied" inside a title.
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

TForm1::TForm1(FeedEnvironment feedEnvironment)
{
    Form1 = this;
    setWindowTitle(QStringLiteral("Vendrik"));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // The stored frame is 1024 x 758; Qt sizes a window by its client area.
    move(202, 145);
    resize(1008, 720);

    // Created first, so every other control lies above the drawing.
    Image1 = new SurfaceView(this);
    Image1->setGeometry(0, 0, 1008, 720);

    kreslitStopu = new QCheckBox(QStringLiteral("Memory on"), this);
    kreslitStopu->setGeometry(8, 8, 97, 25);
    // White like the drawing it sits on (its own colour, not the window's).
    kreslitStopu->setStyleSheet(QStringLiteral("QCheckBox { background: white; }"));

    Button1 = makeButton(this, "Start listening", {352, 8, 113, 22});
    EditServer = makeEdit(this, "localhost", {112, 8, 129, 21});

    CSviewerPort = new QSpinBox(this);
    CSviewerPort->setGeometry(248, 8, 97, 22);
    CSviewerPort->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    CSviewerPort->setSingleStep(1);
    CSviewerPort->setValue(2222);

    Edit1 = makeEdit(this, "file...", {480, 8, 209, 21});
    Button2 = makeButton(this, "...", {688, 8, 33, 22});
    Button3 = makeButton(this, "play", {736, 8, 41, 22});
    Button4 = makeButton(this, "pause", {832, 8, 41, 22});
    Button5 = makeButton(this, "fast", {880, 8, 41, 22});
    Button6 = makeButton(this, "slow", {784, 8, 41, 22});

    OpenDialog1 = std::make_unique<OpenDialog>();
    Timer1 = std::make_unique<IntervalTimer>([this] { Timer1Timer(); }, kInitialPlaybackIntervalMs);

    Memo1 = new MemoBox(this);
    Memo1->setGeometry(8, 648, 993, 65);

    // A click on the drawing takes the keys away from a text box, to the playback's own.
    Image1->setFocusPolicy(Qt::ClickFocus);
    QWidget* tabOrder[] = {kreslitStopu, Button1, EditServer, CSviewerPort, Edit1, Button2,
                           Button3,      Button4, Button5,    Button6,      Memo1};
    for (QWidget* control : tabOrder)
        control->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);

    ports_ = std::make_unique<WindowPorts>(*this);
    feedClock_ = feedEnvironment.clock;
    live_ = new LiveSource(std::move(feedEnvironment), ports_->viewer(), this);
    connect(live_, &LiveSource::statusChanged, this, [this] { title_->refresh(); });
    connect(live_, &LiveSource::failed, this, &TForm1::showFeedFailure);
    title_ = std::make_unique<WindowTitle>(
        *this, std::vector<WindowTitle::Part>{
                   [this] { return feedPart(); }, [this] { return playbackPart(); },
                   [this] { return noticePart(); }, [this] { return zoomPart(); },
                   [this] { return offSurfacePart(); }, [this] { return readoutPart(); }});
    Image1->setViewChangeListener([this] { viewChanged(); });
    addShortcuts();
    keepEditingKeys();
    frameSearch_ = new QTimer(this);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);

    FormCreate();
}

TForm1::~TForm1()
{
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::FormCreate()
{
    guarded([this] {
        Image1->createSurface();
        Image1->canvas().moveTo(kDrawOrigin, kDrawOrigin);
    });
}

void TForm1::FormClose()
{
    stopRequested = true;
    live_->close();
    endFrameSearch();
}

void TForm1::Timer1Timer()
{
    // The title follows the ticks from its own timer: a tick can come every millisecond.
    drawingTick([this] { guarded([this] { playbackTick(*ports_); }); });
}

void TForm1::continuePlaybackTick()
{
    // The tick on the screen runs from its first slice's first record to here.
    const auto noted = qScopeGuard([this] { tickEndRecord_ = Image1->recentRecords().count(); });
    guarded([this] { continueTick(*ports_); });
}

void TForm1::drawingTick(const std::function<void()>& draw)
{
    // A fit while a log is paused looks at the records of the tick on the screen: these.
    const std::uint64_t first = Image1->recentRecords().count();
    const auto noted = qScopeGuard([&] {
        tickFirstRecord_ = first;
        tickEndRecord_ = Image1->recentRecords().count();
    });
    draw();
}

void TForm1::Button1Click()
{
    // Returns at once: the run goes on from the event loop, and the title follows it.
    live_->start(EditServer->text(), CSviewerPort->value());
}

void TForm1::showFeedFailure(const QString& message)
{
    title_->refresh(); // how the run ended
    ErrorReporter::instance().report(message);
}

void TForm1::Button2Click()
{
    // The dialog is window-modal: the live feed and the playback go on while it is up.
    guarded([this] {
        OpenDialog1->execute(this, [this] { Edit1->setText(OpenDialog1->fileName()); });
    });
}

void TForm1::Button3Click()
{
    // Edit1 is only a display: the dialog's last confirmed name is what plays.
    guarded(
        [this] { playLogFile(OpenDialog1->localFileName(), *Timer1, ports_->playbackState()); });
    title_->refresh();
}

void TForm1::Button4Click()
{
    guarded([this] {
        const std::string caption = togglePause(*Timer1, Button4->text().toStdString());
        Button4->setText(QString::fromStdString(caption));
    });
    title_->refresh();
}

void TForm1::Button5Click()
{
    guarded([this] { playFaster(*Timer1); });
    title_->refresh();
}

void TForm1::Button6Click()
{
    guarded([this] { playSlower(*Timer1); });
    title_->refresh();
}

void TForm1::stopListening()
{
    // The run ends at once, as when the server closes: "feed stopped".
    live_->stop();
    if (search_)
        showNotice(QStringLiteral("go to frame: stopped"));
    endFrameSearch();
    title_->refresh();
}

void TForm1::clearDrawing() { wipeSurface(ports_->viewer()); }

void TForm1::fitView()
{
    if (const std::optional<WorldBox> box = Image1->recentRecords().bounds(recentSelection()))
        Image1->setView(fitted(*box, openArea()));
}

void TForm1::viewChanged()
{
    // What was drawn is at the old scale and place; with "Memory on" the trace starts again. A
    // paused log shows its tick again, at the new view.
    wipeSurface(ports_->viewer());
    redrawCurrentTick();
    title_->refresh();
}

void TForm1::exportVideo()
{
    const std::string& log = ports_->playbackState().logPath;
    if (log.empty()) {
        showNotice(QStringLiteral("no log to export: play one first"));
        title_->refresh();
        return;
    }
    openWindowModal(
        new ExportDialog(this, decodeFileName(log), Image1->view(), kreslitStopu->isChecked()),
        [](int) {});
}

void TForm1::saveDrawingAs()
{
    // What is saved is the drawing as it stands when the name is confirmed: the live feed and
    // the playback go on while the dialog is up.
    guarded([this] {
        askWhereToSaveDrawing(this, drawingFileName(QDateTime::currentDateTime()),
                              [this](const QString& chosen) {
                                  guarded([&] { saveDrawingTo(chosen); });
                                  title_->refresh();
                              });
    });
}

void TForm1::showPausedAt(std::size_t tick)
{
    // "pause" reads "resume" as after a click on it; also after a tick that failed part way.
    const auto paused = [this] {
        if (ports_->playbackState().playbackFile && !Timer1->enabled())
            Button4->setText(QStringLiteral("resume"));
    };
    drawingTick([&] {
        try {
            showTick(*ports_, tick);
        } catch (...) {
            paused();
            throw;
        }
        paused();
    });
}

bool TForm1::noteIfReindexed()
{
    PlaybackState& state = ports_->playbackState();
    if (!reindexIfChanged(*Timer1, state))
        return false;
    // A short log is indexed at once, so the move can go where it was meant to; a long one is
    // moved in as far as its index has got.
    if (state.index)
        state.index->waitUntilIndexed(std::chrono::milliseconds(50));
    showNotice(decodeFileName(state.logName + " changed on disk: indexed anew"));
    return true;
}

void TForm1::stepPlayback(TickStep step)
{
    guarded([this, step] {
        PlaybackState& state = ports_->playbackState();
        noteIfReindexed();
        if (state.index)
            state.index->update();
        if (const std::optional<std::size_t> tick = stepTarget(state, step))
            showPausedAt(*tick);
    });
}

void TForm1::saveDrawingTo(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const QString failure = saveDrawing(Image1->canvas(), fileName);
    showNotice(failure.isEmpty()
                   ? QStringLiteral("saved ") + name
                   : QStringLiteral("cannot save %1 (%2)").arg(name, lowerFirst(failure)));
}

void TForm1::toggleReconnect()
{
    // A run waiting for its next attempt ends when this turns it off; a run that has ended
    // connects again when it turns it on.
    const bool on = !live_->status().reconnect;
    live_->setReconnect(on);
    showNotice(on ? QStringLiteral("reconnect on") : QStringLiteral("reconnect off"));
}

void TForm1::showNotice(const QString& text)
{
    notice_ = text;
    noticeAge_.start();
    title_->refresh();
}

void TForm1::askForFrame()
{
    if (!ports_->playbackState().index) {
        showNotice(QStringLiteral("go to frame: play a log first"));
        return;
    }
    askForFrame(QStringLiteral("Frame number:"), QString());
}

void TForm1::askForFrame(const QString& prompt, const QString& text)
{
    // Window-modal and without a loop of its own: a running feed or playback goes on meanwhile.
    auto* dialog = new QInputDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Go to frame"));
    dialog->setLabelText(prompt);
    dialog->setTextValue(text);
    connect(dialog, &QInputDialog::finished, this, [this, dialog](int result) {
        // Without a window manager nobody gives the keyboard back to the window.
        activateWindow();
        // Once the dialog's own handling of the key is over: the tick serves events, and the
        // dialog is deleted then.
        if (result == QDialog::Accepted)
            QTimer::singleShot(0, this, [this, text = dialog->textValue()] { goToFrame(text); });
    });
    dialog->open();
    // The keys go to it at once, with or without a window manager.
    dialog->activateWindow();
}

void TForm1::goToFrame(const QString& text)
{
    PlaybackState& state = ports_->playbackState();
    if (!state.index)
        return;
    const std::optional<float> frame = parseFrameNumber(text.trimmed().toStdString());
    if (!frame) {
        askForFrame(QStringLiteral("\"%1\" is not a frame number. Frame number:").arg(text), text);
        return;
    }
    if (noteIfReindexed())
        Button4->setText(QStringLiteral("resume"));
    searchFrame(*frame, false, [this, text](std::optional<std::size_t> tick) {
        if (tick) {
            guarded([this, tick] { showPausedAt(*tick); });
            title_->refresh();
            return;
        }
        const PlaybackState& now = ports_->playbackState();
        const QString where = QString::fromStdString(visibleText(now.logName)) +
                              (now.index->indexed() ? QString() : QStringLiteral(" (so far)"));
        askForFrame(QStringLiteral("No frame %1 in %2. Frame number:").arg(text.trimmed(), where),
                    text);
    });
}

void TForm1::toggleLoop() { setLooping(!ports_->playbackState().loop); }

void TForm1::setLooping(bool on)
{
    ports_->playbackState().loop = on;
    title_->refresh();
}

void TForm1::startAtFrame(float frame)
{
    PlaybackState& state = ports_->playbackState();
    if (!state.index)
        return;
    Timer1->setEnabled(false);
    Button4->setText(QStringLiteral("resume"));
    searchFrame(frame, true, [this, frame](std::optional<std::size_t> tick) {
        if (tick) {
            guarded([this, tick] { showPausedAt(*tick); });
        } else {
            std::string text = "no frame ";
            appendEchoNumber(text, frame, ".");
            showNotice(decodeFileName(text + " in " + ports_->playbackState().logName));
        }
        title_->refresh();
    });
}

void TForm1::searchFrame(float frame, bool untilIndexed,
                         std::function<void(std::optional<std::size_t>)> found)
{
    // A few milliseconds a slice: the window answers between them, whatever the log.
    static constexpr auto kSlice = std::chrono::milliseconds(4);
    // How often a search that waits for the index looks again once it has seen every tick.
    static constexpr int kIndexWaitMs = 50;
    const TickIndex* index = ports_->playbackState().index.get();
    search_ = std::make_unique<FrameSearch>(*index, frame);
    frameSearch_->disconnect();
    connect(frameSearch_, &QTimer::timeout, this, [this, index, untilIndexed, found] {
        PlaybackState& now = ports_->playbackState();
        if (now.index.get() != index) { // another "play" came first
            endFrameSearch();
            return;
        }
        now.index->update();
        const FrameSearch::Outcome outcome = search_->run(kSlice);
        if (outcome == FrameSearch::Outcome::Going ||
            (outcome == FrameSearch::Outcome::Absent && untilIndexed && !now.index->indexed())) {
            frameSearch_->setInterval(outcome == FrameSearch::Outcome::Going ? 0 : kIndexWaitMs);
            return;
        }
        const std::optional<std::size_t> tick =
            outcome == FrameSearch::Outcome::Found ? std::optional(search_->tick()) : std::nullopt;
        endFrameSearch();
        found(tick);
    });
    frameSearch_->start(0);
}

void TForm1::endFrameSearch()
{
    frameSearch_->stop();
    frameSearch_->disconnect();
    search_.reset();
}

void TForm1::redrawCurrentTick()
{
    drawingTick([this] { guarded([this] { vendrik::redrawCurrentTick(*ports_); }); });
}

void TForm1::keepEditingKeys()
{
    auto* filter = new EditingKeys(this);
    QWidget* boxes[] = {EditServer, CSviewerPort, Edit1, Memo1};
    for (QWidget* box : boxes) {
        box->installEventFilter(filter);
        for (QWidget* part : box->findChildren<QWidget*>())
            part->installEventFilter(filter);
    }
}

void TForm1::addShortcut(const QList<QKeySequence>& keys, std::function<void()> action)
{
    auto* shortcut = new QShortcut(this);
    shortcut->setKeys(keys);
    // Only while this window is the active one: a dialog keeps its own Esc.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(action));
}

void TForm1::addShortcuts()
{
    // Each runs what a click on its control runs. None takes a key that the focused control
    // needs: Ctrl with letters its editing does not use, Esc, which none of them takes.
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_O)}, [this] { Button2->click(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_P)}, [this] { Button3->click(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_Space)}, [this] { Button4->click(); });
    // "+" is Shift+"=" on many keyboards: Ctrl++ with or without the Shift, and Ctrl+= as well.
    // The keypad's plus and minus reach the same shortcuts (Qt drops the keypad modifier).
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_Plus),
                 QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Plus),
                 QKeySequence(Qt::CTRL | Qt::Key_Equal)},
                [this] { Button5->click(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_Minus)}, [this] { Button6->click(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_M)}, [this] { kreslitStopu->click(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_L)}, [this] { clearDrawing(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_S)}, [this] { saveDrawingAs(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_E)}, [this] { exportVideo(); });
    addShortcut({QKeySequence(Qt::Key_Escape)}, [this] { stopListening(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_R)}, [this] { toggleReconnect(); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_Q)}, [this] { close(); });
    // The view's keys are plain ones. A text box takes them as typed text (it accepts them when
    // the shortcut is offered to it first), so they work wherever else the focus is. "+" and "="
    // share a key on many keyboards; the keypad's keys reach the same shortcuts.
    addShortcut({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::SHIFT | Qt::Key_Plus),
                 QKeySequence(Qt::Key_Equal)},
                [this] { Image1->zoom(SurfaceView::kZoomStep); });
    addShortcut({QKeySequence(Qt::Key_Minus)},
                [this] { Image1->zoom(1 / SurfaceView::kZoomStep); });
    addShortcut({QKeySequence(Qt::Key_F), QKeySequence(Qt::SHIFT | Qt::Key_F)},
                [this] { fitView(); });
    addShortcut({QKeySequence(Qt::Key_0)}, [this] { Image1->setView(View{}); });
    // Moving about in the log: keys of their own outside the text boxes (keepEditingKeys()).
    addShortcut({QKeySequence(Qt::Key_Right)}, [this] { stepPlayback(TickStep::Next); });
    addShortcut({QKeySequence(Qt::Key_Left)}, [this] { stepPlayback(TickStep::Previous); });
    addShortcut({QKeySequence(Qt::Key_Home)}, [this] { stepPlayback(TickStep::First); });
    addShortcut({QKeySequence(Qt::Key_End)}, [this] { stepPlayback(TickStep::Last); });
    addShortcut({QKeySequence(Qt::Key_PageDown)}, [this] { stepPlayback(TickStep::TenthForward); });
    addShortcut({QKeySequence(Qt::Key_PageUp)}, [this] { stepPlayback(TickStep::TenthBack); });
    addShortcut({QKeySequence(Qt::CTRL | Qt::Key_G)}, [this] { askForFrame(); });
    addShortcut({QKeySequence(Qt::Key_L)}, [this] { toggleLoop(); });

    Button1->setToolTip(QStringLiteral("Connect and draw the live feed (Enter); Esc stops it; "
                                       "Ctrl+R turns reconnecting after its end on or off"));
    Button2->setToolTip(QStringLiteral("Choose a log to play (Ctrl+O)"));
    Button3->setToolTip(QStringLiteral(
        "Play the chosen log from its start (Ctrl+P); L loops it, --frame N starts at frame N"));
    Button4->setToolTip(QStringLiteral(
        "Pause or resume the playback (Ctrl+Space). Outside the text boxes: Right, Left one "
        "tick; Home, End the first, the last; Page Down, Page Up a tenth of the ticks; "
        "Ctrl+G go to a frame; L loop"));
    Button5->setToolTip(QStringLiteral("Play faster: halve the interval (Ctrl++)"));
    Button6->setToolTip(QStringLiteral("Play slower: double the interval (Ctrl+-)"));
    kreslitStopu->setToolTip(
        QStringLiteral("Keep old drawings (Ctrl+M); a change of view starts them again"));
}

std::string TForm1::feedPart()
{
    const FeedStatus status = live_->status();
    double rate = 0;
    if (status.phase == FeedPhase::Listening)
        rate = feedRate_.update(status.records, feedClock_());
    else
        feedRate_.reset();
    return feedStatusText(status, rate);
}

std::string TForm1::playbackPart() const
{
    PlaybackState& state = ports_->playbackState();
    if (state.index)
        state.index->update();
    return playbackStatusText(state, *Timer1);
}

std::string TForm1::noticePart() const
{
    // A log's name in it is bytes, kept as they are for the title to show them escaped.
    return noticeAge_.isValid() && noticeAge_.elapsed() < kNoticeMs ? encodeFileName(notice_)
                                                                    : std::string();
}

std::string TForm1::zoomPart() const
{
    const View& view = Image1->view();
    if (view.exact())
        return {};
    // Whole per cents, or two digits below 10 %, where a fit of a large world takes the zoom.
    const double percent = view.zoomPercent();
    if (percent >= 10)
        return "zoom " + std::to_string(std::llround(percent)) + " %";
    char digits[32];
    char* end =
        std::to_chars(std::begin(digits), std::end(digits), percent, std::chars_format::general, 2)
            .ptr;
    return "zoom " + std::string(std::begin(digits), end) + " %";
}

std::string TForm1::offSurfacePart() const
{
    const int outside =
        Image1->recentRecords().robotsOutside(recentSelection(), Image1->view(), openArea());
    if (outside == 0)
        return {};
    return countText(std::uint64_t(outside), "robot") + " off the surface (F fits)";
}

std::string TForm1::readoutPart() const { return Image1->readoutAtPointer(); }

RecentRecords::Selection TForm1::recentSelection() const
{
    RecentRecords::Selection selection;
    if (ports_->playbackState().playbackFile && !Timer1->enabled()) {
        selection.first = tickFirstRecord_;
        selection.end = tickEndRecord_;
    } else {
        selection.since = RecentRecords::Clock::now() - kRecentSpan;
    }
    return selection;
}

PixelArea TForm1::openArea() const
{
    const PixelArea shown = Image1->visibleArea();
    QRect area(shown.left, shown.top, shown.width, shown.height);
    const QPoint origin = Image1->surfaceOrigin();
    for (const QWidget* control :
         std::initializer_list<const QWidget*>{kreslitStopu, Button1, EditServer, CSviewerPort,
                                               Edit1, Button2, Button3, Button4, Button5, Button6})
        area.setTop(std::max(area.top(), control->geometry().bottom() + 1 - origin.y()));
    area.setBottom(std::min(area.bottom(), Memo1->geometry().top() - 1 - origin.y()));
    return {area.left(), area.top(), area.width(), area.height()};
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // A dialog left up would keep the application from ending with its window.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        dialog->reject();
    FormClose();
    event->accept();
}

void TForm1::keyPressEvent(QKeyEvent* event)
{
    // The default button: Enter anywhere else starts listening. Buttons take Enter themselves
    // (auto-default) and the text box keeps it for its own lines.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focus = focusWidget();
    const bool inMemo = focus == Memo1 || (focus && Memo1->isAncestorOf(focus));
    if (enter && !inMemo) {
        event->accept();
        Button1->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TForm1::resizeEvent(QResizeEvent* event)
{
    Image1->setGeometry(rect());
    QWidget::resizeEvent(event);
}

} // namespace vendrik
