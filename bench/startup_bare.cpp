// Start-up of a bare window for comparison: the application, one plain QWidget of the
// window's size with the same child widgets (kinds, parents, places, captions, picture) built
// by hand from a table, shown once; then the process exits.
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstddef>
#include <vector>

namespace {

enum class Kind { Label, GroupBox, LineEdit, PushButton, CheckBox, Widget };

struct BareWidget {
    Kind kind;
    int parent;  // 0: the form, n: row n - 1
    int x, y, width, height;
    const char* text;
    const char* pixmap;
};

#include "bench/bare_layout.inc"

QWidget* make(const BareWidget& row, QWidget* parent) {
    const QString text = QString::fromUtf8(row.text);
    switch (row.kind) {
        case Kind::Label: {
            auto* label = new QLabel(text, parent);
            if (*row.pixmap != '\0') label->setPixmap(QPixmap(QString::fromUtf8(row.pixmap)));
            return label;
        }
        case Kind::GroupBox:
            return new QGroupBox(text, parent);
        case Kind::LineEdit:
            return new QLineEdit(text, parent);
        case Kind::PushButton:
            return new QPushButton(text, parent);
        case Kind::CheckBox:
            return new QCheckBox(text, parent);
        case Kind::Widget:
            return new QWidget(parent);
    }
    return new QWidget(parent);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget form;
    form.setFixedSize(kFormWidth, kFormHeight);
    form.setWindowTitle(QStringLiteral("Lumeno Opener HTTP"));
    std::vector<QWidget*> made;
    made.reserve(std::size(kBareWidgets));
    for (const BareWidget& row : kBareWidgets) {
        QWidget* parent = row.parent == 0 ? &form : made[static_cast<std::size_t>(row.parent - 1)];
        QWidget* w = make(row, parent);
        w->setGeometry(row.x, row.y, row.width, row.height);
        made.push_back(w);
    }
    form.show();
    QApplication::processEvents();
    return 0;
}
