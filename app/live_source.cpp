// SPDX-License-Identifier: MIT
#include "live_source.h"

#include <QSocketNotifier>

#include <chrono>

namespace vendrik {

LiveSource::LiveSource(FeedEnvironment environment, ViewerWindow& viewer, QObject* parent)
    : QObject(parent), feed_(std::move(environment), viewer, *this)
{
    deadline_.setSingleShot(true);
    deadline_.setTimerType(Qt::PreciseTimer);
    connect(&deadline_, &QTimer::timeout, this, &LiveSource::serve);
}

LiveSource::~LiveSource() = default;

void LiveSource::start(const QString& host, int port)
{
    feed_.start(host.toStdString(), port);
    follow();
}

void LiveSource::stop()
{
    feed_.stop();
    follow();
}

void LiveSource::setReconnect(bool on)
{
    feed_.setReconnect(on);
    follow();
}

void LiveSource::close()
{
    feed_.close();
    follow();
}

void LiveSource::serve()
{
    feed_.onEvent();
    follow();
}

void LiveSource::follow()
{
    const FeedWait wait = feed_.wait();
    const QSocketNotifier::Type type =
        wait.what == SocketWait::Readable ? QSocketNotifier::Read : QSocketNotifier::Write;
    // A new descriptor (or the same number for a new socket) gets a notifier of its own; under
    // a flood the one notifier stays, as the socket does.
    if (notifier_ && (wait.fd < 0 || notifier_->socket() != wait.fd || notifier_->type() != type ||
                      statusChanged_)) {
        notifier_->setEnabled(false);
        notifier_.release()->deleteLater(); // this may run from its own signal
    }
    if (wait.fd >= 0 && !notifier_) {
        notifier_ = std::make_unique<QSocketNotifier>(wait.fd, type);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &LiveSource::serve);
    }
    statusChanged_ = false;
    if (wait.timeout)
        deadline_.start(std::chrono::ceil<std::chrono::milliseconds>(*wait.timeout));
    else
        deadline_.stop();
}

void LiveSource::feedStatusChanged()
{
    statusChanged_ = true;
    emit statusChanged();
}

void LiveSource::feedFailed(const std::string& message)
{
    emit failed(QString::fromUtf8(message.data(), qsizetype(message.size())));
}

} // namespace vendrik
