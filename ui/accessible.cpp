#include "ui/accessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <QWindow>
#include <QtMath>
#include <algorithm>
#include <memory>

#include "ui/unit1.h"

namespace ui {

namespace {

// The status line's message: the announcement of the last outcome, as a notification inside
// the status bar; the status line's text until the first announcement. It takes no room on
// the screen, so that a review of the screen meets the status text once, in the status bar
// itself; it exists to be announced.
class StatusMessage : public QAccessibleInterface {
public:
    explicit StatusMessage(QLabel* line) : line_(line) {}

    void setAnnouncement(const QString& words) { announcement_ = words; }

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
        if (t != QAccessible::Name || !line_) return {};
        return announcement_.isNull() ? line_->text() : announcement_;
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
    QString announcement_;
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

    StatusMessage* message() const {
        return static_cast<StatusMessage*>(QAccessible::accessibleInterface(messageId_));
    }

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

// One of the window's boxes. It offers its text and its editing as Qt's own line edit does,
// but with one run of text attributes that spans the whole text: a run of no characters at
// each offset, as Qt's own gives, makes Orca speak the text one character short ("127.0.0."
// for 127.0.0.1). A box that echoes its text as a password offers, as a password entry of
// the other toolkits does, a text and a value of one "*" per character, so that a listener
// hears how long it is and no letter of it; the window's event filter (filterEvent below)
// gives its text-changed events the same stars in place of the letters. On Windows it offers
// the value alone: Qt's UI Automation bridge raises a text-changed event for every key in a
// box that offers text.
// `text` of `box` as screen readers get it: as it stands while the box shows its text, one "*"
// per character while it echoes a password, nothing while it echoes nothing.
QString givenText(const QLineEdit* box, const QString& text) {
    switch (box->echoMode()) {
        case QLineEdit::Normal:
            return text;
        case QLineEdit::NoEcho:
            return {};
        default:
            return QString(text.size(), QLatin1Char('*'));
    }
}

class EntryBox : public QAccessibleWidget,
                 public QAccessibleTextInterface,
                 public QAccessibleEditableTextInterface {
public:
    explicit EntryBox(QLineEdit* box) : QAccessibleWidget(box, QAccessible::EditableText) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return given();
        return QAccessibleWidget::text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t == QAccessible::Value && !box()->isReadOnly()) {
            box()->setText(text);
        } else {
            QAccessibleWidget::setText(t, text);
        }
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.editable = true;
        s.readOnly = box()->isReadOnly();
        s.passwordEdit = box()->echoMode() != QLineEdit::Normal;
        s.selectableText = offersText();
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        if (offersText() && t == QAccessible::TextInterface) {
            return static_cast<QAccessibleTextInterface*>(this);
        }
        if (offersText() && t == QAccessible::EditableTextInterface) {
            return static_cast<QAccessibleEditableTextInterface*>(this);
        }
        return QAccessibleWidget::interface_cast(t);
    }

    // The text as given (given()). Offsets count UTF-16 units, as QLineEdit's do; -2 stands
    // for the cursor.
    QString text(int startOffset, int endOffset) const override {
        if (startOffset < 0 || startOffset > endOffset) return {};
        return given().mid(startOffset, endOffset - startOffset);
    }
    int characterCount() const override { return int(box()->text().size()); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        // Every character has the box's one font and colour: one run over the whole text.
        const int count = characterCount();
        const bool inside = offset >= 0 && offset < count;
        *startOffset = inside ? 0 : std::clamp(offset, 0, count);
        *endOffset = inside ? count : *startOffset;
        return {};
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override {
        return QAccessibleTextInterface::textBeforeOffset(at(offset), type, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override {
        return QAccessibleTextInterface::textAfterOffset(at(offset), type, startOffset, endOffset);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override {
        return QAccessibleTextInterface::textAtOffset(at(offset), type, startOffset, endOffset);
    }
    int cursorPosition() const override { return box()->cursorPosition(); }
    void setCursorPosition(int position) override { box()->setCursorPosition(position); }
    int selectionCount() const override { return box()->hasSelectedText() ? 1 : 0; }
    void selection(int index, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = 0;
        if (index != 0 || !box()->hasSelectedText()) return;
        *startOffset = box()->selectionStart();
        *endOffset = box()->selectionEnd();
    }
    void addSelection(int startOffset, int endOffset) override {
        setSelection(0, startOffset, endOffset);
    }
    void removeSelection(int index) override {
        if (index == 0) box()->deselect();
    }
    void setSelection(int index, int startOffset, int endOffset) override {
        if (index == 0) box()->setSelection(startOffset, endOffset - startOffset);
    }
    // The character's place on the screen, from the cursor's: the box reports where its
    // cursor stands, scrolled and aligned as it is drawn, and the characters run from there.
    QRect characterRect(int offset) const override {
        const QString all = box()->displayText();
        if (offset < 0 || offset >= all.size()) return {};
        const QFontMetricsF metrics(box()->font());
        const QRect cursor = box()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // The cursor's rectangle starts 5 pixels before its line (QLineEdit's own margin; the
        // test characterRectsWhereDrawn holds it to where the box draws each character).
        const int cursorX = cursor.x() + 5;
        // In fractions of a pixel, as the box lays out its text, rounded at the ends.
        const qreal start = cursorX + metrics.horizontalAdvance(all.left(offset)) -
                            metrics.horizontalAdvance(all.left(box()->cursorPosition()));
        const qreal end = start + metrics.horizontalAdvance(all.mid(offset, 1));
        const QRect r(QPoint(qRound(start), cursor.y()),
                      QPoint(qRound(end) - 1, cursor.y() + qCeil(metrics.height()) - 1));
        return QRect(box()->mapToGlobal(r.topLeft()), r.size());
    }
    int offsetAtPoint(const QPoint& point) const override {
        return box()->cursorPositionAt(box()->mapFromGlobal(point));
    }
    void scrollToSubstring(int startIndex, int endIndex) override {
        box()->setCursorPosition(endIndex);
        box()->setCursorPosition(startIndex);
    }

    void deleteText(int startOffset, int endOffset) override {
        replaceText(startOffset, endOffset, {});
    }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    void replaceText(int startOffset, int endOffset, const QString& text) override {
        if (box()->isReadOnly() || startOffset < 0 || startOffset > endOffset) return;
        box()->setText(box()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    QLineEdit* box() const { return static_cast<QLineEdit*>(widget()); }
    // The text as screen readers get it: the box's own, or one "*" per character of a
    // password; nothing for a box that echoes nothing.
    QString given() const { return givenText(box(), box()->text()); }
    bool offersText() const {
#ifdef Q_OS_WIN
        return box()->echoMode() == QLineEdit::Normal;
#else
        return box()->echoMode() != QLineEdit::NoEcho;
#endif
    }
    int at(int offset) const { return offset == -2 ? box()->cursorPosition() : offset; }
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
    if (className == QLatin1String(QLineEdit::staticMetaObject.className()) &&
        qobject_cast<TForm1*>(object->parent())) {
        return new EntryBox(static_cast<QLineEdit*>(object));
    }
    return nullptr;
}

// The window's filter of the events it posts to screen readers, between Qt's widgets and the
// platform's bridge:
// - A box's selection and cursor events are passed on only while it has the focus and the
//   focus event for it has gone out. Qt's line edit selects its whole text as the focus comes
//   in, before Qt posts the focus event, and clears the selection as the focus leaves; Orca
//   speaks both, so that a box was heard twice on focus ("127.0.0.1", "selected", "IP text.",
//   "127.0.0.1 selected.") and "Text unselected." after it. The focus event alone gives what
//   a GTK entry gives: the box heard once, whole, with its selection.
// - A password box's text-changed events carry one "*" per character in place of the letters
//   that Qt's line edit puts in them, whatever it shows.
// Everything else passes unchanged.
QAccessible::UpdateHandler nextHandler = nullptr;
QPointer<QObject> focusAnnounced;

void filterEvent(QAccessibleEvent* event);

void passOn(QAccessibleEvent* event) {
    if (nextHandler) {
        nextHandler(event);
        return;
    }
    // With no handler installed Qt hands the event to the platform's bridge.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&filterEvent);
}

// The event with its text as the box gives it (givenText), or null when it carries none.
std::unique_ptr<QAccessibleEvent> withGivenText(const QLineEdit* box, QAccessibleEvent* event) {
    QObject* object = event->object();
    switch (event->type()) {
        case QAccessible::TextInserted: {
            const auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
            auto given = std::make_unique<QAccessibleTextInsertEvent>(
                object, e->changePosition(), givenText(box, e->textInserted()));
            given->setCursorPosition(e->cursorPosition());
            return given;
        }
        case QAccessible::TextRemoved: {
            const auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
            auto given = std::make_unique<QAccessibleTextRemoveEvent>(
                object, e->changePosition(), givenText(box, e->textRemoved()));
            given->setCursorPosition(e->cursorPosition());
            return given;
        }
        case QAccessible::TextUpdated: {
            const auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
            auto given = std::make_unique<QAccessibleTextUpdateEvent>(
                object, e->changePosition(), givenText(box, e->textRemoved()),
                givenText(box, e->textInserted()));
            given->setCursorPosition(e->cursorPosition());
            return given;
        }
        default:
            return nullptr;
    }
}

void filterEvent(QAccessibleEvent* event) {
    if (event->type() == QAccessible::Focus) focusAnnounced = event->object();
    const auto* box = qobject_cast<const QLineEdit*>(event->object());
    if (!box || !qobject_cast<const TForm1*>(box->parent())) {
        passOn(event);
        return;
    }
    const bool selectionOrCursor = event->type() == QAccessible::TextSelectionChanged ||
                                   event->type() == QAccessible::TextCaretMoved;
    if (selectionOrCursor && (!box->hasFocus() || focusAnnounced != box)) return;
    if (box->echoMode() != QLineEdit::Normal) {
        if (const auto given = withGivenText(box, event)) {
            passOn(given.get());
            return;
        }
    }
    passOn(event);
}

// A reading's value as spoken: "empty" for a label that shows nothing, and at most
// kSpokenValueLength characters of a long one, which the label could not show either.
constexpr qsizetype kSpokenValueLength = 64;

QString shortened(const QString& value) {
    if (value.size() <= kSpokenValueLength) return value;
    qsizetype cut = kSpokenValueLength;
    if (value.at(cut - 1).isHighSurrogate()) --cut;
    return value.left(cut);
}

QString spokenValue(const QString& value) {
    return value.isEmpty() ? QStringLiteral("empty") : shortened(value);
}

QString spoken(const Reading& r) {
    return r.what + QStringLiteral(": ") + spokenValue(r.value) + u'.';
}

// Marks its window as one whose focus came from the keyboard at each show of it.
class FocusShownAtStart : public QObject {
public:
    explicit FocusShownAtStart(QWidget* window) : QObject(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched == parent()) {
            static_cast<QWidget*>(watched)->setAttribute(Qt::WA_KeyboardFocusChange);
        }
        return false;
    }
};

}  // namespace

void passEventsTo(QAccessible::UpdateHandler handler) { nextHandler = handler; }

void installWindowAccessibility() {
    [[maybe_unused]] static const bool installed = [] {
        QAccessible::installFactory(&windowInterface);
        nextHandler = QAccessible::installUpdateHandler(&filterEvent);
        return true;
    }();
}

void showFocusFromTheStart(QWidget* window) { new FocusShownAtStart(window); }

QString outcomeAnnouncement(const QString& status, const QList<Reading>& before,
                            const QList<Reading>& shown, const QString& captionBefore,
                            const QString& captionAfter, bool namesState) {
    QStringList words{status};
    if (!shown.isEmpty() && before.size() != shown.size()) {
        words << spoken(shown.first());
    } else if (!shown.isEmpty()) {
        if (namesState && shown.first() == before.first()) {
            words << shown.first().what + QStringLiteral(": ") + spokenValue(shown.first().value) +
                         QStringLiteral(", unchanged.");
        }
        int named = 0;
        QStringList others;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown[i] == before[i]) continue;
            if (named < kNamedChanges) {
                words << spoken(shown[i]);
                ++named;
            } else {
                others << shown[i].brief;
            }
        }
        if (!others.isEmpty()) {
            words << QStringLiteral("Also changed: ") + others.join(QStringLiteral(", ")) + u'.';
        }
    }
    if (captionBefore != captionAfter) {
        words << QStringLiteral("The %1 button now reads %2.").arg(captionBefore, captionAfter);
    }
    return words.join(u' ');
}

QString spokenName(const QString& name) { return shortened(name); }

void announceStatus(QLabel* statusLine, const QString& announcement) {
    // Without a screen reader or another assistive client nobody listens.
    if (!QAccessible::isActive()) return;
    const auto* line = dynamic_cast<StatusLine*>(QAccessible::queryAccessibleInterface(statusLine));
    if (!line) return;
    if (StatusMessage* message = line->message()) {
        message->setAnnouncement(announcement);
        // The new name first: a screen reader that keeps the names it has read (Orca 48)
        // would otherwise speak the one before.
        QAccessibleEvent renamed(message, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&renamed);
        QAccessibleEvent shown(message, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
#ifdef Q_OS_WIN
    // Qt's UI Automation bridge raises a notification event, spoken by Narrator and NVDA
    // without a change of focus, for a value change that carries text; it passes on no
    // "showing" change.
    QAccessibleValueChangeEvent changed(statusLine, announcement);
    QAccessible::updateAccessibility(&changed);
#endif
}

QString valueName(const QString& description, const QString& shown) {
    if (shown.isEmpty()) return description;
    if (description.isEmpty()) return shown;
    return description + QStringLiteral(", ") + shown;
}

}  // namespace ui
