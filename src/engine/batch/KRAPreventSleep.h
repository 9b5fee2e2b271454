// Keeps the computer from idle sleep while a batch runs: a logind inhibitor lock ("idle",
// "block") held as an open file descriptor. Where there is no system bus or no logind, nothing
// is held and the runner says why in one line; the batch runs all the same.
#pragma once

#include <QDBusConnection>
#include <QString>

class KRAPreventSleep {
public:
    KRAPreventSleep() = default;
    ~KRAPreventSleep() { clear(); }
    KRAPreventSleep(const KRAPreventSleep&) = delete;
    KRAPreventSleep& operator=(const KRAPreventSleep&) = delete;

    // Takes the lock on the system bus (or the given bus); true when it is held, else false with
    // why ("no system bus"). Waits at most two seconds for logind.
    [[nodiscard]] bool create(QString& why);
    [[nodiscard]] bool create(const QDBusConnection& bus, QString& why);
    // Lets the lock go; once, however often it is called.
    void clear();
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};
