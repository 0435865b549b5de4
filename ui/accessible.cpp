#include "ui/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include "ui/unit1.h"

namespace ui {

namespace {

// The status line's message: the text of the last outcome, as a notification inside the
// status bar. It takes no room on the screen, so that a review of the screen meets the text
// once, in the status bar itself; it exists to be announced.
class StatusMessage : public QAccessibleInterface {
public:
    explicit StatusMessage(QLabel* line) : line_(line) {}

    bool isValid() const override { return !line_.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return line_ ? line_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(line_.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        return t == QAccessible::Name && line_ ? line_->text() : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override { return {}; }
    QAccessible::Role role() const override { return QAccessible::Notification; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }

private:
    QPointer<QLabel> line_;
};

// The status line as a status bar named by the text it shows, with the message as its one
// child. The message lives as long as this interface.
class StatusLine : public QAccessibleWidget {
public:
    explicit StatusLine(QLabel* line)
        : QAccessibleWidget(line, QAccessible::StatusBar),
          messageId_(QAccessible::registerAccessibleInterface(new StatusMessage(line))) {}
    ~StatusLine() override { QAccessible::deleteAccessibleInterface(messageId_); }
    StatusLine(const StatusLine&) = delete;
    StatusLine& operator=(const StatusLine&) = delete;

    QAccessibleInterface* message() const { return QAccessible::accessibleInterface(messageId_); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return static_cast<const QLabel*>(widget())->text();
        }
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 1; }
    QAccessibleInterface* child(int index) const override {
        return index == 0 ? message() : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child && child == message() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

private:
    QAccessible::Id messageId_;
};

// Qt asks the installed factories, the last installed first, for each class of an object's
// class chain, most derived first, and keeps the first interface one gives for the object's
// life. This one is installed after the widgets' own (the application object installs that),
// so it is asked first, also for a QLabel.
QAccessibleInterface* windowInterface(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    if (className == QLatin1String(TForm1::staticMetaObject.className())) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    }
    // The layout names the status line; its name is set right after it is created, before
    // anything can ask for its interface.
    if (className == QLatin1String(QLabel::staticMetaObject.className()) &&
        object->objectName() == QLatin1String("statusLabel") &&
        qobject_cast<TForm1*>(object->parent())) {
        return new StatusLine(static_cast<QLabel*>(object));
    }
    return nullptr;
}

}  // namespace

void installWindowAccessibility() {
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(&windowInterface);
        return true;
    }();
}

void announceStatus(QLabel* statusLine) {
    // Without a screen reader or another assistive client nobody listens.
    if (!QAccessible::isActive()) return;
    const auto* line = dynamic_cast<StatusLine*>(QAccessible::queryAccessibleInterface(statusLine));
    if (!line) return;
    if (QAccessibleInterface* message = line->message()) {
        QAccessibleEvent shown(message, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
#ifdef Q_OS_WIN
    // Qt's UI Automation bridge raises a notification event, spoken by Narrator and NVDA
    // without a change of focus, for a value change that carries text; it passes on no
    // "showing" change.
    QAccessibleValueChangeEvent changed(statusLine, statusLine->text());
    QAccessible::updateAccessibility(&changed);
#endif
}

QString valueName(const QString& description, const QString& shown) {
    if (shown.isEmpty()) return description;
    if (description.isEmpty()) return shown;
    return description + QStringLiteral(", ") + shown;
}

}  // namespace ui
