#include "memo_box.h"

#include <QTextBlock>

namespace vendrik {

MemoBox::MemoBox(QWidget* parent) : QPlainTextEdit(parent), pace_([this] { appendPending(); })
{
    setMaximumBlockCount(kMaxLines);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control, as in a dialog: the box only shows lines.
    setTabChangesFocus(true);
}

void MemoBox::addLine(std::string_view line)
{
    // Lines beyond the bound would be trimmed from the box anyway; drop them here already.
    if (pending_.size() == kMaxLines)
        pending_.pop_front();
    pending_.emplace_back(line);
    pace_.changed();
}

void MemoBox::flush() { pace_.showNow(); }

void MemoBox::appendPending()
{
    if (pending_.empty())
        return;
    QString text;
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (i > 0)
            text += QLatin1Char('\n');
        text += QString::fromUtf8(pending_[i].data(), qsizetype(pending_[i].size()));
    }
    pending_.clear();
    appendPlainText(text);
}

QStringList MemoBox::lines()
{
    flush();
    QStringList result;
    if (document()->isEmpty())
        return result;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        result << block.text();
    return result;
}

} // namespace vendrik
