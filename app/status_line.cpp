// SPDX-License-Identifier: MIT
#include "status_line.h"

#include <QLabel>

#include "common/visible_text.h"
#include "window_title.h"

namespace vendrik {

// Makes one label for each part, in the same order, so an index means the same part in both lists.
// A timer then runs refresh(), which copies each part's present text into its label.
StatusLine::StatusLine(std::vector<Part> parts, QWidget* parent)
    : QStatusBar(parent), parts_(std::move(parts))
{
    setObjectName(QStringLiteral("statusLine"));
    setAccessibleName(QStringLiteral("status"));
    setSizeGripEnabled(false);
    for (const Part& part : parts_) {
        auto* label = new QLabel(this);
        label->setObjectName(QString::fromLatin1(part.name));
        addWidget(label);
        labels_.push_back(label);
    }
    // What it tells never resizes the window.
    setFixedHeight(sizeHint().height());
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    timer_.setInterval(WindowTitle::kRefreshIntervalMs);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_.start();
    // The timer's first timeout comes a full interval later, so the labels are filled here.
    refresh();
}

void StatusLine::refresh()
{
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const QString text = QString::fromStdString(visibleText(parts_[i].text()));
        QLabel* label = labels_[i];
        // Setting an unchanged text still lays the line out again.
        if (label->text() != text)
            label->setText(text);
        // Runs even when the text is unchanged: a new label already holds an empty text, so a part
        // empty from the start would otherwise stay visible.
        label->setVisible(!text.isEmpty());
    }
}

// Compares names by content; the first match wins, and an unknown name gives null.
QLabel* StatusLine::part(const char* name) const
{
    for (QLabel* label : labels_)
        if (label->objectName() == QLatin1String(name))
            return label;
    return nullptr;
}

} // namespace vendrik
