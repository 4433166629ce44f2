// SPDX-License-Identifier: MIT
#include "main_window.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QInputDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>

#include "common/count_text.h"
#include "common/visible_text.h"
#include "drawing_aids.h"
#include "error_reporter.h"
#include "export/log_pictures.h"
#include "export_dialog.h"
#include "file_names.h"
#include "live_source.h"
#include "memo_box.h"
#include "open_dialog.h"
#include "playback/echo.h"
#include "playback_bar.h"
#include "robot/robot.h"
#include "robot/viewer.h"
#include "robot_list.h"
#include "save_drawing.h"
#include "session.h"
#include "status_line.h"
#include "surface_view.h"
#include "window_keys.h"
#include "window_modal.h"

namespace vendrik {

namespace {

QPushButton* makeButton(QWidget* parent, const char* name, const char* caption, QRect geometry)
{
    auto* button = new QPushButton(QString::fromUtf8(caption), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(geometry);
    // Enter on a focused button clicks that button, as on a dialog.
    button->setAutoDefault(true);
    return button;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, const QString& text, QRect geometry)
{
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(QString::fromLatin1(name));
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

// The controls' own area, which the window scrolls when it is smaller than the stored layout.
class ControlArea final : public QWidget {
public:
    ControlArea(std::function<void(QSize)> layOut) : layOut_(std::move(layOut)) {}

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        layOut_(size());
        QWidget::resizeEvent(event);
    }

private:
    std::function<void(QSize)> layOut_;
};

// The port box; a class of its own, so that a reader is told of it as below.
class PortBox final : public QSpinBox {
    Q_OBJECT

public:
    using QSpinBox::QSpinBox;
};

// The port box as a reader hears it: the ports there are, not the 32-bit range the box takes
// (any number may be typed into it, and one outside the ports fails to connect).
class PortAccessible final : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit PortAccessible(QSpinBox* box) : QAccessibleWidget(box, QAccessible::SpinBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? box()->text() : QAccessibleWidget::text(kind);
    }
    QVariant currentValue() const override { return box()->value(); }
    void setCurrentValue(const QVariant& value) override { box()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return 65535; }
    QVariant minimumValue() const override { return 0; }
    QVariant minimumStepSize() const override { return 1; }

private:
    QSpinBox* box() const { return static_cast<QSpinBox*>(widget()); }
};

// To a screen reader the drawing is a picture, not an empty filler; the port box tells the ports.
QAccessibleInterface* ourAccessible(const QString&, QObject* object)
{
    // Asked with the most derived class first, which only these know.
    if (auto* drawing = qobject_cast<SurfaceView*>(object))
        return new QAccessibleWidget(drawing, QAccessible::Graphic);
    if (auto* port = qobject_cast<PortBox*>(object))
        return new PortAccessible(port);
    return nullptr;
}

// "Permission denied" reads "permission denied" inside the status line.
QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

} // namespace

MainWindow::MainWindow(FeedEnvironment feedEnvironment)
{
    // Before any control is made: a reader's view of a control is made once, at its first event.
    QAccessible::installFactory(ourAccessible);
    setObjectName(QStringLiteral("TForm1"));
    setWindowTitle(QStringLiteral("Vendrik"));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPixelSize(11);
    setFont(font);
    // The stored frame is 1024 x 758; Qt sizes a window by its client area, which is the
    // drawing's size. Below it the window scrolls.
    move(202, 145);
    resize(kDrawingWidth, kDrawingHeight);

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setWidgetResizable(true);
    auto* area = new ControlArea([this](QSize size) { layOut(size); });
    area->setMinimumSize(kDrawingWidth, kDrawingHeight);
    area->setAutoFillBackground(true);
    buildControls(area);
    scroll_->setWidget(area);
    // The panels around the stored layout go into this grid beside and below the scroll area.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    grid->addWidget(scroll_, 0, 0);

    session_ = std::make_unique<Session>(std::move(feedEnvironment), *drawing, errors_);
    // Before the views that tell of them.
    aids_ = new DrawingAids(
        *drawing, *session_->roster(), [this] { return openArea(); }, this);
    drawing->setOverlay(aids_);
    playbackBar = new PlaybackBar(
        *session_,
        [this](const QString& text) {
            // As Ctrl+G: without a log the notice says to play one first.
            if (session_->captureOpen())
                session_->goToCaptureTime(text);
            else if (session_->playback().index)
                goToFrame(text);
            else
                askForFrame();
        },
        this);
    grid->addWidget(playbackBar, 1, 0, 1, -1);
    statusLine = new StatusLine({{"feed", [this] { return session_->feedPart(); }},
                                 {"records", [this] { return session_->recordsPart(); }},
                                 {"playback", [this] { return session_->playbackPart(); }},
                                 {"search", [this] { return session_->searchPart(); }},
                                 {"view", [this] { return viewPart(); }},
                                 {"pointer", [this] { return drawing->readoutAtPointer(); }},
                                 {"notice", [this] { return session_->noticePart(); }}},
                                this);
    grid->addWidget(statusLine, 2, 0, 1, -1);
    robotList = new RobotList(*session_->roster(), *aids_, this);
    grid->addWidget(robotList, 0, 1);
    resize(fullSize());
    title_ = std::make_unique<WindowTitle>(*this, [this] { return session_->titleForm(); });
    wireToSession();
    addShortcuts();
    keepEditingKeys();
    describeForReaders();

    guarded(errors_, [this] {
        drawing->createSurface();
        drawing->canvas().moveTo(kDrawOrigin, kDrawOrigin);
    });
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls(QWidget* area)
{
    // Created first, so every other control lies above the drawing.
    drawing = new SurfaceView(area);
    drawing->setObjectName(QStringLiteral("Image1"));
    drawing->setGeometry(0, 0, kDrawingWidth, kDrawingHeight);

    memoryCheck = new QCheckBox(QStringLiteral("Memory on"), area);
    memoryCheck->setObjectName(QStringLiteral("kreslitStopu"));
    memoryCheck->setGeometry(8, 8, 97, 25);
    // White like the drawing it sits on (its own colour, not the window's).
    memoryCheck->setStyleSheet(QStringLiteral("QCheckBox { background: white; }"));

    listenButton = makeButton(area, "Button1", "Start listening", {352, 8, 113, 22});
    hostEdit = makeEdit(area, "EditServer", QString::fromLatin1(kDefaultHost), {112, 8, 129, 21});

    portSpin = new PortBox(area);
    portSpin->setObjectName(QStringLiteral("CSviewerPort"));
    portSpin->setGeometry(248, 8, 97, 22);
    portSpin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    portSpin->setSingleStep(1);
    portSpin->setValue(kDefaultPort);

    logEdit = makeEdit(area, "Edit1", QStringLiteral("file..."), {480, 8, 209, 21});
    openButton = makeButton(area, "Button2", "...", {688, 8, 33, 22});
    playButton = makeButton(area, "Button3", "play", {736, 8, 41, 22});
    pauseButton = makeButton(area, "Button4", "pause", {832, 8, 41, 22});
    fastButton = makeButton(area, "Button5", "fast", {880, 8, 41, 22});
    slowButton = makeButton(area, "Button6", "slow", {784, 8, 41, 22});

    echoBox = new MemoBox(area);
    echoBox->setObjectName(QStringLiteral("Memo1"));
    echoBox->setGeometry(8, 648, 993, 65);

    // A click on the drawing takes the keys away from a text box, to the playback's own.
    drawing->setFocusPolicy(Qt::ClickFocus);
    QWidget* tabOrder[] = {memoryCheck, listenButton, hostEdit,   portSpin,   logEdit, openButton,
                           playButton,  pauseButton,  fastButton, slowButton, echoBox};
    for (QWidget* control : tabOrder)
        control->setFocusPolicy(Qt::StrongFocus);
    for (std::size_t i = 1; i < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i - 1], tabOrder[i]);
}

void MainWindow::setRobotListShown(bool shown)
{
    if (robotList->isVisibleTo(this) == shown)
        return;
    robotList->setVisible(shown);
    resize(width() + (shown ? RobotList::kWidth : -RobotList::kWidth), height());
}

void MainWindow::layOut(QSize area)
{
    // The drawing fills the area, its pixels where the stored layout has them; the text box keeps
    // to the bottom, as wide as the area allows. The bitmap takes the room above the text box,
    // never less than the stored size, so a larger window shows more of the world.
    const int belowDrawing = kDrawingHeight - 648;
    drawing->setGeometry(0, 0, area.width(), area.height());
    drawing->resizeSurface(QSize(area.width(), area.height() - belowDrawing)
                               .expandedTo({kDrawingWidth, kDrawingHeight}));
    echoBox->setGeometry(8, area.height() - belowDrawing, area.width() - (kDrawingWidth - 993), 65);
}

void MainWindow::fitIntoScreen()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Room for a window manager's frame, which is not known before the window shows.
    const QSize frame(16, 40);
    const QRect room = screen->availableGeometry();
    // On a screen too narrow for both, the stored layout keeps its width and the robot list
    // starts hidden (R shows it).
    if (robotList->isVisibleTo(this) && fullSize().width() > room.width() - frame.width())
        setRobotListShown(false);
    const QSize fits = fullSize().boundedTo(room.size() - frame);
    if (fits == size())
        return;
    resize(fits);
    move(std::max(room.left(), std::min(x(), room.right() + 1 - fits.width() - frame.width())),
         std::max(room.top(), std::min(y(), room.bottom() + 1 - fits.height() - frame.height())));
}

QSize MainWindow::fullSize() const
{
    const int list = robotList->isVisibleTo(this) ? RobotList::kWidth : 0;
    return {kDrawingWidth + list,
            kDrawingHeight + playbackBar->sizeHint().height() + statusLine->sizeHint().height()};
}

void MainWindow::wireToSession()
{
    Session& session = *session_;
    connect(&session, &Session::changed, this, [this] {
        title_->refresh();
        statusLine->refresh();
    });
    connect(&session, &Session::failed, this,
            [this](const QString& message) { errors_.report(message); });
    connect(&session, &Session::echoed, echoBox, &MemoBox::addLine);
    connect(&session, &Session::pauseCaptionChanged, pauseButton, &QPushButton::setText);
    connect(&session, &Session::logChosen, logEdit, &QLineEdit::setText);
    connect(&session, &Session::hostChanged, hostEdit, [this](const QString& host) {
        if (hostEdit->text() != host)
            hostEdit->setText(host);
    });
    connect(&session, &Session::portChanged, portSpin, &QSpinBox::setValue);
    connect(&session, &Session::memoryChanged, memoryCheck, &QCheckBox::setChecked);

    connect(hostEdit, &QLineEdit::textChanged, &session, &Session::setHost);
    connect(portSpin, &QSpinBox::valueChanged, &session, &Session::setPort);
    connect(memoryCheck, &QCheckBox::toggled, &session, &Session::setMemory);
    connect(listenButton, &QPushButton::clicked, &session, &Session::listen);
    connect(openButton, &QPushButton::clicked, this, [this] {
        // The dialog is window-modal: the live feed and the playback go on while it is up.
        guarded(errors_, [this] {
            chooseLogFile(this, [this](const QString& name) { session_->chooseLog(name); });
        });
    });
    connect(playButton, &QPushButton::clicked, &session, &Session::play);
    connect(pauseButton, &QPushButton::clicked, &session, &Session::togglePause);
    connect(fastButton, &QPushButton::clicked, &session, &Session::playFaster);
    connect(slowButton, &QPushButton::clicked, &session, &Session::playSlower);
    drawing->setViewChangeListener([this] { viewChanged(); });

    // A click picks the robot under the pointer and ends a measurement; Shift and a drag measure;
    // a drag that moves the view ends following.
    connect(drawing, &SurfaceView::pressed, this, [this](QPointF at, bool measuring) {
        if (measuring) {
            aids_->measure(at, at);
            return;
        }
        aids_->endMeasuring();
        aids_->selectAt(at);
    });
    connect(drawing, &SurfaceView::measured, aids_, &DrawingAids::measure);
    connect(drawing, &SurfaceView::dragged, aids_, &DrawingAids::endFollowing);
    connect(aids_, &DrawingAids::changed, this, [this] { statusLine->refresh(); });
    connect(robotList, &RobotList::hiddenChanged, this, &MainWindow::robotsChanged);
}

void MainWindow::describeForReaders()
{
    // Until the first description, a few times a second as the title.
    drawing->setAccessibleName(QStringLiteral("drawing"));
    hostEdit->setAccessibleName(QStringLiteral("host"));
    hostEdit->setAccessibleDescription(QStringLiteral("Host of the live feed"));
    portSpin->setAccessibleName(QStringLiteral("port"));
    portSpin->setAccessibleDescription(QStringLiteral("Port of the live feed"));
    logEdit->setAccessibleName(QStringLiteral("log"));
    logEdit->setAccessibleDescription(QStringLiteral("The log chosen to play"));
    openButton->setAccessibleName(QStringLiteral("choose log"));
    echoBox->setAccessibleName(QStringLiteral("echo"));
    echoBox->setAccessibleDescription(
        QStringLiteral("The records the playback has read, one a line"));

    listenButton->setToolTip(QStringLiteral("Connect and draw the live feed (Enter); Esc stops it; "
                                            "Ctrl+R turns reconnecting after its end on or off"));
    openButton->setToolTip(QStringLiteral("Choose a log to play (Ctrl+O)"));
    playButton->setToolTip(QStringLiteral(
        "Play the chosen log from its start (Ctrl+P); L loops it, --frame N starts at frame N"));
    pauseButton->setToolTip(QStringLiteral(
        "Pause or resume the playback (Ctrl+Space). Outside the text boxes: Right, Left one "
        "tick; Home, End the first, the last; Page Down, Page Up a tenth of the ticks; "
        "Ctrl+G go to a frame; L loop"));
    fastButton->setToolTip(QStringLiteral("Play faster: halve the interval (Ctrl++)"));
    slowButton->setToolTip(QStringLiteral("Play slower: double the interval (Ctrl+-)"));
    memoryCheck->setToolTip(
        QStringLiteral("Keep old drawings (Ctrl+M); a change of view starts them again"));
    for (QWidget* control :
         std::initializer_list<QWidget*>{listenButton, openButton, playButton, pauseButton,
                                         fastButton, slowButton, memoryCheck})
        control->setAccessibleDescription(control->toolTip());
    // Read as the title is, from a timer, never per record.
    auto* describing = new QTimer(this);
    connect(describing, &QTimer::timeout, this, &MainWindow::describeDrawing);
    describing->start(WindowTitle::kRefreshIntervalMs);
}

void MainWindow::describeDrawing()
{
    if (!QAccessible::isActive())
        return;
    const RecentRecords::RobotCount count = drawing->recentRecords().countRobots(
        session_->recentSelection(), drawing->view(), openArea());
    QString text = QStringLiteral("drawing: %1, %2 off the surface, zoom %3 %")
                       .arg(QString::fromStdString(countText(std::uint64_t(count.robots), "robot")))
                       .arg(count.outside)
                       .arg(std::llround(drawing->view().zoomPercent()));
    if (drawing->accessibleName() != text)
        drawing->setAccessibleName(text);
}

void MainWindow::stopListening()
{
    // Esc ends following first; the next one stops the feed.
    if (aids_->endFollowing())
        return;
    session_->stopListening();
}

void MainWindow::clearDrawing() { session_->clearDrawing(); }

void MainWindow::fitView()
{
    aids_->endFollowing();
    if (const std::optional<WorldBox> box =
            drawing->recentRecords().bounds(session_->recentSelection()))
        drawing->setView(fitted(*box, openArea()));
}

void MainWindow::viewChanged()
{
    // What was drawn is at the old scale and place; with "Memory on" the trace starts again. A
    // paused log shows its tick again, at the new view.
    session_->clearDrawing();
    session_->redrawCurrentTick();
    // A robot followed moves the view at every showing: the robots stay in sight meanwhile, and
    // the view's words follow at the pace of their timers.
    if (aids_->followed()) {
        drawLastSightingsUnlessPaused();
        return;
    }
    title_->refresh();
    statusLine->refresh();
}

void MainWindow::robotsChanged()
{
    session_->clearDrawing();
    session_->redrawCurrentTick();
    drawLastSightingsUnlessPaused();
    drawing->overlayChanged();
    statusLine->refresh();
}

void MainWindow::drawLastSightingsUnlessPaused()
{
    // A paused log has drawn its tick again already.
    if (!(session_->playback().playbackFile && !session_->timer().enabled()))
        aids_->drawLastSightings();
}

void MainWindow::exportVideo()
{
    const std::string& log = session_->playback().logPath;
    if (log.empty()) {
        session_->showNotice(QStringLiteral("no log to export: play one first"));
        return;
    }
    openWindowModal(
        new ExportDialog(this, decodeFileName(log), drawing->view(), session_->memoryOn()),
        [](int) {});
}

void MainWindow::saveDrawingAs()
{
    // What is saved is the drawing as it stands when the name is confirmed: the live feed and
    // the playback go on while the dialog is up.
    guarded(errors_, [this] {
        askWhereToSaveDrawing(this, drawingFileName(QDateTime::currentDateTime()),
                              [this](const QString& chosen) {
                                  guarded(errors_, [&] { saveDrawingTo(chosen); });
                                  statusLine->refresh();
                              });
    });
}

void MainWindow::saveDrawingTo(const QString& fileName)
{
    const QString name = QFileInfo(fileName).fileName();
    const QString failure = saveDrawing(drawing->canvas(), fileName);
    session_->showNotice(
        failure.isEmpty() ? QStringLiteral("saved ") + name
                          : QStringLiteral("cannot save %1 (%2)").arg(name, lowerFirst(failure)));
}

void MainWindow::askForFrame()
{
    // A capture's time is typed into the bar's field, which pauses it meanwhile.
    if (session_->captureOpen()) {
        playbackBar->frameEdit->setFocus(Qt::ShortcutFocusReason);
        playbackBar->frameEdit->selectAll();
        return;
    }
    if (!session_->playback().index) {
        session_->showNotice(QStringLiteral("go to frame: play a log first"));
        return;
    }
    askForFrame(QStringLiteral("Frame number:"), QString());
}

void MainWindow::askForFrame(const QString& prompt, const QString& text)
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

void MainWindow::goToFrame(const QString& text)
{
    if (!session_->playback().index)
        return;
    const std::optional<float> frame = parseFrameNumber(text.trimmed().toStdString());
    if (!frame) {
        askForFrame(QStringLiteral("\"%1\" is not a frame number. Frame number:").arg(text), text);
        return;
    }
    session_->goToFrame(*frame, [this, text] {
        const PlaybackState& now = session_->playback();
        const QString where = QString::fromStdString(visibleText(now.logName)) +
                              (now.index->indexed() ? QString() : QStringLiteral(" (so far)"));
        askForFrame(QStringLiteral("No frame %1 in %2. Frame number:").arg(text.trimmed(), where),
                    text);
    });
}

void MainWindow::showKeys()
{
    // Window-modal and without a loop of its own, as the other dialogs.
    auto* dialog = new QDialog(this);
    dialog->setObjectName(QStringLiteral("keysDialog"));
    dialog->setWindowTitle(QStringLiteral("Keys"));
    auto* column = new QVBoxLayout(dialog);
    auto* table = new QLabel(dialog);
    QString rows;
    for (const WindowKey& key : windowKeys()) {
        QStringList names;
        for (const QKeySequence& sequence : key.keys)
            names << sequence.toString(QKeySequence::NativeText).toHtmlEscaped();
        rows += QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                    .arg(names.join(QStringLiteral(", ")), key.what.toHtmlEscaped());
    }
    table->setText(QStringLiteral("<table cellspacing=\"4\">%1</table>").arg(rows));
    table->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    openWindowModal(dialog, [](int) {});
}

void MainWindow::keepEditingKeys()
{
    auto* filter = new EditingKeys(this);
    QWidget* boxes[] = {hostEdit, portSpin, logEdit, echoBox, playbackBar->frameEdit};
    for (QWidget* box : boxes) {
        box->installEventFilter(filter);
        for (QWidget* part : box->findChildren<QWidget*>())
            part->installEventFilter(filter);
    }
}

void MainWindow::addShortcut(const QList<QKeySequence>& keys, std::function<void()> action)
{
    auto* shortcut = new QShortcut(this);
    shortcut->setKeys(keys);
    // Only while this window is the active one: a dialog keeps its own Esc.
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, std::move(action));
}

void MainWindow::addShortcuts()
{
    // Each runs what a click on its control runs. None takes a key that the focused control
    // needs: Ctrl with letters its editing does not use, Esc, which none of them takes.
    addShortcut(keysOf(WindowAction::ChooseLog), [this] { openButton->click(); });
    addShortcut(keysOf(WindowAction::Play), [this] { playButton->click(); });
    addShortcut(keysOf(WindowAction::Pause), [this] { pauseButton->click(); });
    addShortcut(keysOf(WindowAction::Faster), [this] { fastButton->click(); });
    addShortcut(keysOf(WindowAction::Slower), [this] { slowButton->click(); });
    addShortcut(keysOf(WindowAction::Memory), [this] { memoryCheck->click(); });
    addShortcut(keysOf(WindowAction::Clear), [this] { clearDrawing(); });
    addShortcut(keysOf(WindowAction::Save), [this] { saveDrawingAs(); });
    addShortcut(keysOf(WindowAction::Export), [this] { exportVideo(); });
    addShortcut(keysOf(WindowAction::Stop), [this] { stopListening(); });
    addShortcut(keysOf(WindowAction::Reconnect), [this] { session_->toggleReconnect(); });
    addShortcut(keysOf(WindowAction::Quit), [this] { close(); });
    // The view's keys are plain ones. A text box takes them as typed text (it accepts them when
    // the shortcut is offered to it first), so they work wherever else the focus is.
    addShortcut(keysOf(WindowAction::ZoomIn), [this] { drawing->zoom(SurfaceView::kZoomStep); });
    addShortcut(keysOf(WindowAction::ZoomOut),
                [this] { drawing->zoom(1 / SurfaceView::kZoomStep); });
    addShortcut(keysOf(WindowAction::Fit), [this] { fitView(); });
    addShortcut(keysOf(WindowAction::ExactView), [this] {
        aids_->endFollowing();
        drawing->setView(View{});
    });
    // The robots and what is drawn with them.
    addShortcut(keysOf(WindowAction::Follow), [this] {
        if (aids_->selected())
            aids_->follow(*aids_->selected());
    });
    addShortcut(keysOf(WindowAction::Grid), [this] { aids_->setGrid(!aids_->grid()); });
    addShortcut(keysOf(WindowAction::ScaleBar), [this] { aids_->setScaleBar(!aids_->scaleBar()); });
    addShortcut(keysOf(WindowAction::Trails), [this] {
        aids_->cycleTrails();
        session_->showNotice(QString::fromStdString(trailText(aids_->trails())));
    });
    addShortcut(keysOf(WindowAction::RobotList),
                [this] { setRobotListShown(!robotList->isVisibleTo(this)); });
    // Moving about in the log: keys of their own outside the text boxes (keepEditingKeys()).
    const std::pair<WindowAction, TickStep> steps[] = {
        {WindowAction::NextTick, TickStep::Next},
        {WindowAction::PreviousTick, TickStep::Previous},
        {WindowAction::FirstTick, TickStep::First},
        {WindowAction::LastTick, TickStep::Last},
        {WindowAction::TenthForward, TickStep::TenthForward},
        {WindowAction::TenthBack, TickStep::TenthBack}};
    for (const auto& [action, step] : steps)
        addShortcut(keysOf(action), [this, step = step] { session_->stepPlayback(step); });
    addShortcut(keysOf(WindowAction::GoToFrame), [this] { askForFrame(); });
    addShortcut(keysOf(WindowAction::Loop), [this] { session_->setLooping(!session_->looping()); });
    addShortcut(keysOf(WindowAction::ShowKeys), [this] { showKeys(); });
}

std::string MainWindow::zoomPart() const
{
    const View& view = drawing->view();
    if (view.exact())
        return {};
    // Whole per cents, or two digits below 10 %, where a fit of a large world takes the zoom.
    const double percent = view.zoomPercent();
    // Where it looks, once the view has moved from the exact view's centre.
    const PixelArea shown = drawing->visibleArea();
    std::string centre =
        centreText(view, shown.left + shown.width / 2.0, shown.top + shown.height / 2.0);
    if (!centre.empty())
        centre.insert(0, ", ");
    if (percent >= 10)
        return "zoom " + std::to_string(std::llround(percent)) + " %" + centre;
    char digits[32];
    char* end =
        std::to_chars(std::begin(digits), std::end(digits), percent, std::chars_format::general, 2)
            .ptr;
    return "zoom " + std::string(std::begin(digits), end) + " %" + centre;
}

std::string MainWindow::offSurfacePart() const
{
    const int outside = drawing->recentRecords().robotsOutside(session_->recentSelection(),
                                                               drawing->view(), openArea());
    if (outside == 0)
        return {};
    return countText(std::uint64_t(outside), "robot") + " off the surface (F fits)";
}

std::string MainWindow::viewPart() const
{
    std::string text;
    for (const std::string& part :
         {zoomPart(), aids_->followText(), aids_->measurementText(), offSurfacePart()})
        if (!part.empty())
            text += (text.empty() ? "" : " · ") + part;
    return text;
}

PixelArea MainWindow::openArea() const
{
    const PixelArea shown = drawing->visibleArea();
    QRect area(shown.left, shown.top, shown.width, shown.height);
    const QPoint origin = drawing->surfaceOrigin();
    for (const QWidget* control : std::initializer_list<const QWidget*>{
             memoryCheck, listenButton, hostEdit, portSpin, logEdit, openButton, playButton,
             pauseButton, fastButton, slowButton})
        area.setTop(std::max(area.top(), control->geometry().bottom() + 1 - origin.y()));
    area.setBottom(std::min(area.bottom(), echoBox->geometry().top() - 1 - origin.y()));
    return {area.left(), area.top(), area.width(), area.height()};
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // A dialog left up would keep the application from ending with its window.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly))
        dialog->reject();
    session_->close();
    event->accept();
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // The default button: Enter anywhere else starts listening. Buttons take Enter themselves
    // (auto-default) and the text box keeps it for its own lines.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    QWidget* focus = focusWidget();
    const bool inEcho = focus == echoBox || (focus && echoBox->isAncestorOf(focus));
    // Enter on a row of the robot list follows that robot.
    const bool inList = focus && robotList->isAncestorOf(focus);
    if (enter && !inEcho && !inList) {
        event->accept();
        listenButton->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace vendrik

#include "main_window.moc"
