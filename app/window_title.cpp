// SPDX-License-Identifier: MIT
#include "window_title.h"

#include <QWidget>

#include <cstddef>
#include <string_view>
#include <vector>

#include "common/visible_text.h"

namespace vendrik {

namespace {

// `text` as shown, a piece a character (or a byte that is none): cut between pieces, no escape
// is split.
std::vector<QString> shownPieces(std::string_view text)
{
    std::vector<QString> pieces;
    while (!text.empty()) {
        const std::size_t length = decodeUtf8(text).length;
        pieces.push_back(QString::fromStdString(visibleText(text.substr(0, length))));
        text.remove_prefix(length);
    }
    return pieces;
}

qsizetype lengthOf(const std::vector<QString>& pieces)
{
    qsizetype length = 0;
    for (const QString& piece : pieces)
        length += piece.size();
    return length;
}

QString joined(const std::vector<QString>& pieces)
{
    QString text;
    for (const QString& piece : pieces)
        text += piece;
    return text;
}

} // namespace

QString titleText(const TitleForm& form)
{
    if (form.before.empty() && form.name.empty() && form.after.empty())
        return QStringLiteral("Vendrik");
    const QString lead = QStringLiteral("Vendrik — ");
    const QString ellipsis = QStringLiteral("…");
    const std::vector<QString> before = shownPieces(form.before);
    const std::vector<QString> name = shownPieces(form.name);
    const std::vector<QString> after = shownPieces(form.after);
    const qsizetype around = lead.size() + lengthOf(before) + lengthOf(after);
    if (around + lengthOf(name) <= kTitleLength)
        return lead + joined(before) + joined(name) + joined(after);
    if (around + ellipsis.size() <= kTitleLength) {
        // A long name keeps its start and its end, which tell it apart best.
        const qsizetype room = kTitleLength - around - ellipsis.size();
        std::size_t head = 0;
        qsizetype used = 0;
        while (head < name.size() && used + name[head].size() <= (room + 1) / 2)
            used += name[head++].size();
        std::size_t tail = name.size();
        while (tail > head + 1 && used + name[tail - 1].size() <= room)
            used += name[--tail].size();
        const auto at = [&name](std::size_t index) {
            return name.begin() + static_cast<std::ptrdiff_t>(index);
        };
        return lead + joined(before) + joined({name.begin(), at(head)}) + ellipsis +
               joined({at(tail), name.end()}) + joined(after);
    }
    // Too long even without the name: as much of its start as there is room for.
    std::vector<QString> pieces = before;
    if (!name.empty())
        pieces.push_back(ellipsis);
    pieces.insert(pieces.end(), after.begin(), after.end());
    QString text = lead;
    for (const QString& piece : pieces) {
        if (text.size() + piece.size() + ellipsis.size() > kTitleLength)
            break;
        text += piece;
    }
    return text + ellipsis;
}

WindowTitle::WindowTitle(QWidget& window, std::function<TitleForm()> form)
    : window_(window), form_(std::move(form))
{
    timer_.setInterval(kRefreshIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { refresh(); });
    timer_.start();
    refresh();
}

void WindowTitle::refresh()
{
    const QString title = titleText(form_());
    // Setting an unchanged title still costs a round trip to the window system.
    if (window_.windowTitle() != title)
        window_.setWindowTitle(title);
}

} // namespace vendrik
