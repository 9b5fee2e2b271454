/*
 * Holds a logind idle inhibitor lock for as long as this object keeps a duplicate of the
 * descriptor logind returns. create releases any lock already held before asking again, so calling
 * it twice never leaves one behind, and clear, which the destructor also runs, closes the copy.
 */
#include "engine/batch/KRAPreventSleep.h"

#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

bool KRAPreventSleep::create(QString& why)
{
    return create(QDBusConnection::systemBus(), why);
}

bool KRAPreventSleep::create(const QDBusConnection& bus, QString& why)
{
    clear();
    if (!bus.isConnected()) {
        why = QStringLiteral("no system bus");
    } else {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        call << QStringLiteral("idle") << QStringLiteral("Marvoni Video Converter")
             << QStringLiteral("Converting videos") << QStringLiteral("block");
        // The blocking call waits two seconds at most; an error reply or a reply with no arguments
        // counts as no lock.
        const QDBusMessage reply = bus.call(call, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            why = reply.errorMessage().isEmpty() ? QStringLiteral("no answer from logind") : reply.errorMessage();
        } else {
            const auto lock = reply.arguments().first().value<QDBusUnixFileDescriptor>();
            // The lock lasts as long as a descriptor of it is open: keep our own copy.
            m_fd = lock.isValid() ? fcntl(lock.fileDescriptor(), F_DUPFD_CLOEXEC, 0) : -1;
            if (m_fd < 0)
                why = QStringLiteral("logind gave no lock");
        }
    }
    return held();
}

void KRAPreventSleep::clear()
{
    if (m_fd >= 0) {
        close(m_fd);
        m_fd = -1;
    }
}
